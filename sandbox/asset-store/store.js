// The assets of the sandbox asset server: records in memory, file contents on disk under the data folder
// (one folder per version), so large assets cost no memory.
import { createHash, randomUUID } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { copyFile, mkdir, readdir, stat, writeFile } from 'node:fs/promises';
import { dirname, join, relative, sep } from 'node:path';
import { problems } from './problems.js';

export const GLOBAL_SPACE_ID = '910ba100-0000-4000-a000-000000000000';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const IGNORE_FILE = '.zevignore';
// The rules a new engine suite gets, as the client writes them.
const SUITE_RULES = ['*.suite/Results/', '.DS_Store', '.timestamp', '.zev/', 'Results/'].join('\n');

export function requireUuid(text) {
  if (!UUID.test(text ?? '')) throw problems.invalidUuid(text);
  return text.toLowerCase();
}

async function sha1File(file) {
  const hash = createHash('sha1');
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest('hex');
}

async function listFiles(dir, base = dir) {
  const files = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) files.push(...(await listFiles(full, base)));
    else if (entry.isFile()) files.push(relative(base, full).split(sep).join('/'));
  }
  return files.sort();
}

function contentOf(value) {
  if (typeof value === 'string') return Buffer.from(value, 'utf8');
  if (typeof value?.base64 === 'string') return Buffer.from(value.base64, 'base64');
  throw new Error('a file content must be text or {"base64": ...}');
}

export class AssetStore {
  #dataDir;
  #assets = new Map();
  #versions = new Map();

  constructor(dataDir) {
    this.#dataDir = dataDir;
  }

  versionDir(version) {
    return join(this.#dataDir, 'versions', version.id);
  }

  assetJson(asset) {
    const { id, name, is_archived, asset_type, suite_type, space_id } = asset;
    return { name, id, is_archived, asset_type, suite_type, space_id };
  }

  versionJson(version, withAsset = true) {
    const json = { name: version.name, url: version.url, created: version.created, user: version.user };
    return withAsset ? { ...json, asset: this.assetJson(this.#assets.get(version.assetId)) } : json;
  }

  assetWithLatest(asset) {
    const latest = this.latestVersion(asset);
    return { ...this.assetJson(asset), latest_version: latest ? this.versionJson(latest, false) : null };
  }

  listAssets() {
    return [...this.#assets.values()];
  }

  asset(id) {
    const asset = this.#assets.get(requireUuid(id));
    if (!asset) throw problems.assetNotFound(id);
    return asset;
  }

  assetByName(name) {
    return [...this.#assets.values()].find((a) => a.name === name);
  }

  latestVersion(asset) {
    const published = asset.versions.filter((v) => v.name !== '__UNPUBLISHED__');
    return published.at(-1) ?? null;
  }

  version(asset, name) {
    const version = asset.versions.find((v) => v.name === name);
    if (!version) throw problems.versionNotFound(`${name} of asset ${asset.name}`);
    return version;
  }

  versionById(id) {
    const version = this.#versions.get(requireUuid(id));
    if (!version) throw problems.versionNotFound(id);
    return version;
  }

  dependencies(version) {
    return version.dependencies.map((id) => this.#versions.get(id));
  }

  dependants(version) {
    return [...this.#versions.values()].filter((v) => v.dependencies.includes(version.id));
  }

  index(version) {
    const asset = this.#assets.get(version.assetId);
    const entries = version.files.map((f) => ({
      local_path: f.local_path,
      remote_path: `${version.url}/files/${f.local_path}`,
      size: f.size,
      checksum: f.checksum,
    }));
    return { asset_name: asset.name, version_url: version.url, entries: [...entries, ...version.extraEntries] };
  }

  // The file's place on disk, or null when the version has no such file.
  filePath(version, localPath) {
    if (!version.files.some((f) => f.local_path === localPath)) return null;
    return join(this.versionDir(version), ...localPath.split('/'));
  }

  /**
   * Adds an asset with its versions, for tests and the demo: {name, asset_type, suite_type, space_id,
   * versions: [{name, files: {path: text | {base64}}, source_dir, dependencies: [{asset, version}],
   * extra_entries: [index entries served as they are], user}]}. Versions are created in order; a version
   * without ".zevignore" gets the rules of its asset type.
   */
  async seed(spec) {
    if (typeof spec?.name !== 'string' || spec.name === '') throw new Error('seed: "name" is required');
    if (this.assetByName(spec.name)) throw new Error(`seed: asset ${spec.name} exists`);
    const asset = {
      id: randomUUID(),
      name: spec.name,
      is_archived: false,
      asset_type: spec.asset_type ?? 'QTE Suite',
      suite_type: spec.suite_type ?? 'ZEV',
      space_id: spec.space_id ?? GLOBAL_SPACE_ID,
      versions: [],
      lock: null,
    };
    this.#assets.set(asset.id, asset);
    for (const versionSpec of spec.versions ?? []) await this.addVersion(asset, versionSpec);
    return this.assetWithLatest(asset);
  }

  async addVersion(asset, spec) {
    const id = randomUUID();
    const version = {
      id,
      assetId: asset.id,
      name: spec.name,
      url: `/${asset.id}/${id}`,
      created: new Date(Date.now() + asset.versions.length).toISOString(),
      user: spec.user ?? 'sandbox-user',
      files: [],
      extraEntries: spec.extra_entries ?? [],
      dependencies: (spec.dependencies ?? []).map((d) => {
        const target = this.assetByName(d.asset);
        if (!target) throw new Error(`seed: dependency on unknown asset ${d.asset}`);
        return this.version(target, d.version).id;
      }),
    };
    const dir = this.versionDir(version);
    await mkdir(dir, { recursive: true });
    const files = { ...(spec.files ?? {}) };
    if (spec.source_dir) {
      for (const path of await listFiles(spec.source_dir)) files[path] ??= { source: join(spec.source_dir, path) };
    }
    if (!(IGNORE_FILE in files)) files[IGNORE_FILE] = asset.asset_type === 'QTE Suite' ? SUITE_RULES : '.zev/';
    for (const [localPath, value] of Object.entries(files)) {
      const target = join(dir, ...localPath.split('/'));
      await mkdir(dirname(target), { recursive: true });
      if (value?.source) await copyFile(value.source, target);
      else await writeFile(target, contentOf(value));
      version.files.push({ local_path: localPath, size: (await stat(target)).size, checksum: await sha1File(target) });
    }
    asset.versions.push(version);
    this.#versions.set(id, version);
    return version;
  }
}
