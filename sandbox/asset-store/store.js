// The assets of the sandbox asset server: records in memory, file contents on disk under the data folder
// (one folder per version, never changed once written), so large assets cost no memory. The versioning
// rules that decide who may add or change what live in versioning.js.
import { createHash, randomUUID } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { copyFile, link, mkdir, readdir, rm, stat, writeFile } from 'node:fs/promises';
import { dirname, join, relative, sep } from 'node:path';
import { problems } from './problems.js';

export const GLOBAL_SPACE_ID = '910ba100-0000-4000-a000-000000000000';
export const UNPUBLISHED = '__UNPUBLISHED__';
export const ASSET_TYPES = ['Generic', 'QTE Suite'];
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

// Writes one file of a new version: text or {base64} content, a copy of {source}, or a hard link to
// {link} (a file of an older version, whose {size, checksum} are known).
async function placeFile(target, value) {
  await mkdir(dirname(target), { recursive: true });
  if (typeof value?.link === 'string') {
    await link(value.link, target);
    return { size: value.size, checksum: value.checksum };
  }
  if (typeof value?.source === 'string') await copyFile(value.source, target);
  else await writeFile(target, contentOf(value));
  return { size: (await stat(target)).size, checksum: await sha1File(target) };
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

  // Where uploads are received and unpacked before they become versions.
  uploadsDir() {
    return join(this.#dataDir, 'uploads');
  }

  assetJson(asset) {
    const { id, name, is_archived, asset_type, suite_type, space_id } = asset;
    return { name, id, is_archived, asset_type, suite_type, space_id };
  }

  versionJson(version, withAsset = true) {
    const json = { name: version.name, url: version.url, created: version.created, user: version.user };
    return withAsset ? { ...json, asset: this.assetJson(this.#assets.get(version.assetId)) } : json;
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

  addAsset({ name, asset_type = 'QTE Suite', suite_type = 'ZEV', space_id = GLOBAL_SPACE_ID }) {
    const asset = { id: randomUUID(), name, is_archived: false, asset_type, suite_type, space_id, versions: [], lock: null };
    this.#assets.set(asset.id, asset);
    return asset;
  }

  // Removes the asset, its versions with their files, and every dependency on them.
  async removeAsset(asset) {
    for (const version of [...asset.versions]) await this.removeVersion(version);
    this.#assets.delete(asset.id);
  }

  async removeVersion(version) {
    const asset = this.#assets.get(version.assetId);
    asset.versions = asset.versions.filter((v) => v !== version);
    this.#versions.delete(version.id);
    for (const other of this.#versions.values()) other.dependencies = other.dependencies.filter((id) => id !== version.id);
    await rm(this.versionDir(version), { recursive: true, force: true });
  }

  published(asset) {
    return asset.versions.filter((v) => v.name !== UNPUBLISHED);
  }

  latestPublished(asset) {
    return this.published(asset).at(-1) ?? null;
  }

  unpublished(asset) {
    return asset.versions.find((v) => v.name === UNPUBLISHED) ?? null;
  }

  versionById(id) {
    const version = this.#versions.get(requireUuid(id));
    if (!version) throw problems.versionNotFound(id);
    return version;
  }

  assetOf(version) {
    return this.#assets.get(version.assetId);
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

  // What a new version needs to carry `version`'s file over unchanged (see placeFile).
  fileLink(version, file) {
    return { link: this.filePath(version, file.local_path), size: file.size, checksum: file.checksum };
  }

  /**
   * Adds a version after the asset's others: {name, user, files: {path: content | {source} | {link}},
   * dependencies: [version IDs], extra_entries: [index entries served as they are, "{version_url}" in a
   * remote path replaced by the version's URL]}.
   */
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
      // "{version_url}" in an extra entry's remote path stands for this version's URL.
      extraEntries: (spec.extra_entries ?? []).map((entry) => ({
        ...entry,
        ...(typeof entry.remote_path === 'string' ? { remote_path: entry.remote_path.replace('{version_url}', `/${asset.id}/${id}`) } : {}),
      })),
      dependencies: [...new Set(spec.dependencies ?? [])],
    };
    const dir = this.versionDir(version);
    await mkdir(dir, { recursive: true });
    for (const [localPath, value] of Object.entries(spec.files ?? {})) {
      version.files.push({ local_path: localPath, ...(await placeFile(join(dir, ...localPath.split('/')), value)) });
    }
    asset.versions.push(version);
    this.#versions.set(id, version);
    return version;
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
    const asset = this.addAsset(spec);
    for (const versionSpec of spec.versions ?? []) {
      const files = { ...(versionSpec.files ?? {}) };
      if (versionSpec.source_dir) {
        for (const path of await listFiles(versionSpec.source_dir)) files[path] ??= { source: join(versionSpec.source_dir, path) };
      }
      if (!(IGNORE_FILE in files)) files[IGNORE_FILE] = asset.asset_type === 'QTE Suite' ? SUITE_RULES : '.zev/';
      const dependencies = (versionSpec.dependencies ?? []).map((d) => {
        const target = this.assetByName(d.asset)?.versions.find((v) => v.name === d.version);
        if (!target) throw new Error(`seed: dependency on unknown version ${d.asset} ${d.version}`);
        return target.id;
      });
      await this.addVersion(asset, { ...versionSpec, files, dependencies });
    }
    const latest = this.latestPublished(asset);
    return { ...this.assetJson(asset), latest_version: latest ? this.versionJson(latest, false) : null };
  }
}
