// The versioning protocol of the asset server: who sees which version, the lock, saving into the
// unpublished version, publishing, save-and-publish, archiving and deleting. Every refusal is a problem
// of problems.js. `user` is the name of the caller as its bearer token tells it.
import { join } from 'node:path';
import { ASSET_TYPES, GLOBAL_SPACE_ID, UNPUBLISHED } from './store.js';
import { Problem, problems } from './problems.js';

export const DEFAULT_FIRST_VERSION_NAME = 'version-1';
const DEFAULT_LOCK_LIFETIME_MS = 60 * 60 * 1000;

function changedPaths(changes) {
  const paths = (list, of) => {
    if (!Array.isArray(list)) throw problems.badRequest('changes.json: "added", "deleted" and "modified" must be lists');
    return list.map(of);
  };
  const entryPath = (entry) => entry?.local_path;
  return {
    added: paths(changes?.added ?? [], (p) => p),
    deleted: paths(changes?.deleted ?? [], entryPath),
    modified: paths(changes?.modified ?? [], entryPath),
  };
}

export class Versioning {
  #store;
  #administrators;
  #lockLifetimeMs;

  constructor(store, { administrators = [], lockLifetimeMs = DEFAULT_LOCK_LIFETIME_MS } = {}) {
    this.#store = store;
    this.#administrators = new Set(administrators);
    this.#lockLifetimeMs = lockLifetimeMs;
  }

  isAdministrator(user) {
    return this.#administrators.has(user);
  }

  // The lock while it has not expired.
  activeLock(asset) {
    return asset.lock && Date.parse(asset.lock.expires) > Date.now() ? asset.lock : null;
  }

  #holds(asset, user) {
    return asset.lock?.user === user;
  }

  // The caller's lock, refreshed; AssetLocked while someone else holds it, LockRequired without one.
  #requireLock(asset, user) {
    const lock = this.activeLock(asset);
    if (lock && lock.user !== user) throw problems.locked(asset.name, lock.user);
    if (!lock) throw problems.lockRequired(asset.name);
    lock.last_accessed = new Date().toISOString();
    return lock;
  }

  requireNotArchived(asset) {
    if (asset.is_archived) throw problems.archived(asset.name);
  }

  // The versions the caller sees: the published ones, and the unpublished one to its lock holder.
  visibleVersions(asset, user) {
    return asset.versions.filter((v) => v.name !== UNPUBLISHED || this.#holds(asset, user));
  }

  // The caller's latest version: its unpublished version when it holds the lock and has one.
  latest(asset, user) {
    const latest = this.visibleVersions(asset, user).at(-1);
    if (!latest) throw problems.versionNotFound(`latest of asset ${asset.name}`);
    return latest;
  }

  version(asset, name, user) {
    const version = this.visibleVersions(asset, user).find((v) => v.name === name);
    if (!version) throw problems.versionNotFound(`${name} of asset ${asset.name}`);
    return version;
  }

  versionById(id, user) {
    const version = this.#store.versionById(id);
    if (version.name === UNPUBLISHED && !this.#holds(this.#store.assetOf(version), user)) {
      throw problems.versionNotFound(id);
    }
    return version;
  }

  assetWithLatest(asset, user) {
    const latest = this.visibleVersions(asset, user).at(-1);
    return { ...this.#store.assetJson(asset), latest_version: latest ? this.#store.versionJson(latest, false) : null };
  }

  lock(asset, user, versionUrl) {
    this.requireNotArchived(asset);
    const held = this.activeLock(asset);
    if (held && held.user !== user) throw problems.locked(asset.name, held.user);
    if (versionUrl !== this.latest(asset, user).url) throw problems.notLatest(versionUrl);
    const now = new Date();
    asset.lock = {
      asset_name: asset.name,
      user,
      created: held ? held.created : now.toISOString(),
      last_accessed: now.toISOString(),
      expires: new Date(now.getTime() + this.#lockLifetimeMs).toISOString(),
    };
    return asset.lock;
  }

  // Releases the lock and drops the unsaved work; the holder, an administrator, or anyone once it expired.
  async unlock(asset, user) {
    if (!asset.lock) throw problems.lockNotFound(asset.name);
    const lock = this.activeLock(asset);
    if (lock && lock.user !== user && !this.isAdministrator(user)) throw problems.locked(asset.name, lock.user);
    await this.#release(asset);
  }

  async #release(asset) {
    asset.lock = null;
    const unpublished = this.#store.unpublished(asset);
    if (unpublished) await this.#store.removeVersion(unpublished);
  }

  // The latest published version of each named asset; naming one twice is refused.
  #dependencyVersions(names) {
    const twice = names.find((name, i) => names.indexOf(name) !== i);
    if (twice !== undefined) throw problems.illegalDependency(`Dependency on ${twice} given twice`);
    return names.map((name) => {
      const target = this.#store.assetByName(name);
      const version = target && this.#store.latestPublished(target);
      if (!version) throw problems.assetDependencyNotFound(name);
      return version.id;
    });
  }

  // The files of a version made from `base` and an unpacked upload: unchanged files carried over, added
  // and modified ones from the upload, which must hold exactly those.
  #filesAfter(base, changes, unpacked) {
    const { added, deleted, modified } = changedPaths(changes);
    const uploaded = [...added, ...modified];
    const announced = new Set(uploaded);
    const stray = unpacked.files.find((path) => !announced.has(path));
    if (stray !== undefined) throw problems.illegalTar(`Archive member ${stray} is not in the change set`);
    const inArchive = new Set(unpacked.files);
    const missing = uploaded.find((path) => !inArchive.has(path));
    if (missing !== undefined) throw problems.illegalTar(`Changed file ${missing} is not in the archive`);
    const replaced = new Set([...uploaded, ...deleted]);
    const files = {};
    for (const file of base.files) {
      if (!replaced.has(file.local_path)) files[file.local_path] = this.#store.fileLink(base, file);
    }
    for (const path of uploaded) files[path] = { source: join(unpacked.dir, ...path.split('/')) };
    return files;
  }

  /**
   * Creates an asset: {asset_name, version_name, asset_type, dependencies, space_id}; `unpack()` resolves
   * to the uploaded archive unpacked ({dir, files}) and is called once the request is found acceptable.
   * The rules are checked again after unpacking, since other requests may have run meanwhile.
   */
  async createAsset(user, fields, unpack) {
    const name = fields.asset_name;
    const assetType = fields.asset_type ?? 'QTE Suite';
    const check = () => {
      if (!name) throw problems.badRequest('asset_name is required');
      if (this.#store.assetByName(name)) throw problems.assetExists(name);
      if (!ASSET_TYPES.includes(assetType)) throw problems.assetTypeNotFound(assetType);
      return this.#dependencyVersions(fields.dependencies ?? []);
    };
    check();
    const unpacked = await unpack();
    const dependencies = check();
    const files = Object.fromEntries(unpacked.files.map((p) => [p, { source: join(unpacked.dir, ...p.split('/')) }]));
    const asset = this.#store.addAsset({ name, asset_type: assetType, space_id: fields.space_id ?? GLOBAL_SPACE_ID });
    const versionName = fields.version_name || DEFAULT_FIRST_VERSION_NAME;
    return this.#store.addVersion(asset, { name: versionName, user, files, dependencies });
  }

  /** Saves local changes into the caller's unpublished version, replacing an earlier one. */
  async save(asset, user, changes, unpack) {
    const check = () => {
      this.requireNotArchived(asset);
      this.#requireLock(asset, user);
      return this.latest(asset, user);
    };
    check();
    const unpacked = await unpack();
    const base = check();
    const files = this.#filesAfter(base, changes, unpacked);
    const version = await this.#store.addVersion(asset, { name: UNPUBLISHED, user, files, dependencies: base.dependencies });
    if (base.name === UNPUBLISHED) await this.#store.removeVersion(base);
    return version;
  }

  /** Lock, save, publish and unlock in one: {version_url, version_name, dependencies}. */
  async saveAndPublish(asset, user, fields, changes, unpack) {
    const check = () => {
      this.requireNotArchived(asset);
      const held = this.activeLock(asset);
      if (held && held.user !== user) throw problems.locked(asset.name, held.user);
      const base = this.latest(asset, user);
      if (fields.version_url !== base.url) throw problems.notLatest(fields.version_url);
      this.#requireNewName(asset, fields.version_name);
      return { base, dependencies: this.#dependencyVersions(fields.dependencies ?? []) };
    };
    check();
    const unpacked = await unpack();
    const { base, dependencies } = check();
    const files = this.#filesAfter(base, changes, unpacked);
    const version = await this.#store.addVersion(asset, { name: fields.version_name, user, files, dependencies });
    await this.#release(asset);
    return version;
  }

  #requireNewName(asset, name) {
    if (typeof name !== 'string' || name === '' || name === UNPUBLISHED) {
      throw new Problem(400, null, 'Bad request', 'version_name must name a new published version');
    }
    if (asset.versions.some((v) => v.name === name)) throw problems.versionExists(name);
  }

  /** Gives a version (usually the unpublished one) a published name; needs the lock. */
  publish(asset, user, versionName, newName) {
    this.requireNotArchived(asset);
    const version = this.version(asset, versionName, user);
    this.#requireLock(asset, user);
    this.#requireNewName(asset, newName);
    version.name = newName;
    return version;
  }

  /** Archiving needs an administrator holding the lock, and unlocks; unarchiving an administrator. */
  async setArchived(asset, user, isArchived) {
    if (!this.isAdministrator(user)) throw problems.forbidden(`Only an administrator may change whether ${asset.name} is archived`);
    if (isArchived && !asset.is_archived) {
      this.#requireLock(asset, user);
      await this.#release(asset);
    }
    asset.is_archived = isArchived;
  }

  async deleteAsset(asset, user) {
    if (!this.isAdministrator(user)) throw problems.forbidden(`Only an administrator may delete ${asset.name}`);
    await this.#store.removeAsset(asset);
  }
}
