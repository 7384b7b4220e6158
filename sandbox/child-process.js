// A helper program of the sandbox run as a child in its own process group (so that a Ctrl-C at the terminal
// reaches the sandbox, which stops its children in order): started, awaited until it prints its ready
// line, and stopped.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';

const STOP_GRACE_MS = 15000;

export class ChildProcess {
  #child;
  #exited;

  constructor(child) {
    this.#child = child;
    this.#exited = once(child, 'exit');
  }

  get pid() {
    return this.#child.pid;
  }

  get exited() {
    return this.#exited;
  }

  #signalGroup(signal) {
    try {
      process.kill(-this.#child.pid, signal);
    } catch (error) {
      if (error.code !== 'ESRCH') throw error;
    }
  }

  get running() {
    return this.#child.exitCode === null && this.#child.signalCode === null;
  }

  // SIGTERM to the child, which stops what it started; SIGKILL to its whole group if it has not exited
  // after the grace time.
  async stop() {
    if (!this.running) return;
    this.#child.kill('SIGTERM');
    const timer = setTimeout(() => this.#signalGroup('SIGKILL'), STOP_GRACE_MS);
    await this.#exited;
    clearTimeout(timer);
  }

  // SIGKILL to the child's whole group at once: a crash, nothing gets to clean up.
  async kill() {
    if (!this.running) return;
    this.#signalGroup('SIGKILL');
    await this.#exited;
  }

  /**
   * Starts `command args` and resolves to [child, ready] once parseReady(line) returns something for a line
   * of its standard output; standard error and the other output lines go to `log`. Rejects, leaving nothing
   * running, when the child exits or is not ready within timeoutMs.
   */
  static async start(name, command, args, { parseReady, env = process.env, timeoutMs = 120000, log = process.stderr }) {
    const child = spawn(command, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    const handle = new ChildProcess(child);
    child.stderr.pipe(log, { end: false });
    const lines = createInterface({ input: child.stdout });
    const ready = new Promise((resolve, reject) => {
      lines.on('line', (line) => {
        const ready = parseReady(line);
        if (ready) resolve(ready);
        else log.write(`${line}\n`);
      });
      handle.exited.then(([code, signal]) => reject(new Error(`${name} exited (${signal ?? code}) before it was ready`)));
      setTimeout(() => reject(new Error(`${name} not ready after ${timeoutMs / 1000} s`)), timeoutMs).unref();
    });
    try {
      return [handle, await ready];
    } catch (error) {
      await handle.stop();
      throw error;
    }
  }
}
