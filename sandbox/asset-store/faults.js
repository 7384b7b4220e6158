// Fault knobs for tests: error bursts, failing or damaged files, slow answers. Set with
// POST /_sandbox/faults, cleared with DELETE /_sandbox/faults.
//   {"burst": {"status": 503, "count": N, "scope": "files" | "api" | "all"}}   the next N matching requests fail
//   {"burst": {"status": 503, "count": N, "path": "a/b.txt"}}                  ... only the transfers of that file
//   {"file_status": {"path": "a/b.txt", "status": 404}}                        that file answers with the status
//   {"truncate": {"path": "a/b.txt", "bytes": N}}   announces the full length, sends N bytes, drops the connection
//   {"corrupt": {"path": "a/b.txt"}}                 full length, other bytes
//   {"stall": {"path": "a/b.txt"}}                   never answers
//   {"delay_ms": N, "scope": ...}                    every matching answer waits N ms first
export class Faults {
  #burst = null;
  #files = new Map();
  #delay = null;

  set(spec) {
    if (spec.burst) this.#burst = { scope: 'all', status: 503, ...spec.burst };
    for (const kind of ['file_status', 'truncate', 'corrupt', 'stall']) {
      if (spec[kind]) this.#files.set(spec[kind].path, { kind, ...spec[kind] });
    }
    if (spec.delay_ms !== undefined) this.#delay = { ms: spec.delay_ms, scope: spec.scope ?? 'all' };
  }

  clear() {
    this.#burst = null;
    this.#files.clear();
    this.#delay = null;
  }

  // The status that this request (of `scope`, to the URL path `path`) must fail with, if a burst is under way.
  takeBurst(scope, path) {
    const burst = this.#burst;
    if (!burst || burst.count <= 0 || (burst.scope !== 'all' && burst.scope !== scope)) return null;
    if (burst.path !== undefined && (scope !== 'files' || !decodeURIComponent(path).endsWith(`/files/${burst.path}`))) {
      return null;
    }
    burst.count -= 1;
    return burst.status;
  }

  delayFor(scope) {
    return this.#delay && (this.#delay.scope === 'all' || this.#delay.scope === scope) ? this.#delay.ms : 0;
  }

  fileFault(localPath) {
    return this.#files.get(localPath) ?? null;
  }
}
