// The asset-manager REST API under /asset_manager/api/v1. Every request needs a bearer token of the realm;
// errors are problem-details bodies. The versioning rules are those of versioning.js; uploads arrive as
// multipart forms holding gzip tar archives and, for saves, the change set "changes.json". The repository
// and suite endpoints are not served.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import express from 'express';
import { InvalidToken } from '../front-door/token-verifier.js';
import { unpackArchive } from './archive.js';
import { Problem, problems, sendProblem } from './problems.js';
import { GLOBAL_SPACE_ID, requireUuid } from './store.js';
import { readUpload } from './uploads.js';

export const API_ROOT = '/asset_manager/api/v1';

function truthy(text) {
  return text === 'True' || text === 'true';
}

function holderOf(claims) {
  return claims.preferred_username ?? claims.azp ?? claims.sub ?? 'unknown';
}

// The upload of `req`, handed to `use({fields, changes, unpack})`, where `unpack()` checks and unpacks the
// archive; everything received is removed afterwards, whatever happens. Single text fields become text,
// "dependencies" stays a list.
async function withUpload(req, store, archiveField, use) {
  const upload = await readUpload(req, store.uploadsDir());
  try {
    const fields = Object.fromEntries(
      Object.entries(upload.fields).map(([name, values]) => [name, name === 'dependencies' ? values : values.at(-1)]),
    );
    if (!upload.files[archiveField]) throw problems.badRequest(`the file part "${archiveField}" is required`);
    let changes = null;
    if (upload.files.changes) {
      try {
        changes = JSON.parse(await readFile(upload.files.changes, 'utf8'));
      } catch (error) {
        throw problems.badRequest(`changes.json is not JSON: ${error.message}`);
      }
    }
    const dir = join(upload.dir, 'unpacked');
    const unpack = async () => ({ dir, files: await unpackArchive(upload.files[archiveField], dir) });
    return await use({ fields, changes, unpack });
  } finally {
    await upload.remove();
  }
}

export function apiRoutes(store, versioning, verifyAuthorization) {
  const router = express.Router();
  router.use(express.json({ limit: '1mb' }));
  router.use(async (req, _res, next) => {
    try {
      req.user = holderOf(await verifyAuthorization(req.get('authorization')));
      next();
    } catch (error) {
      next(error instanceof InvalidToken ? problems.unauthorized(error.message) : error);
    }
  });
  const handle = (fn, status = 200) => async (req, res, next) => {
    try {
      const result = await fn(req, res);
      if (result === undefined) res.status(204).end();
      else res.status(status).json(result);
    } catch (error) {
      next(error);
    }
  };
  const assetOf = (req) => store.asset(req.params.assetId);
  const versionOf = (req) => versioning.version(assetOf(req), req.params.version, req.user);
  const versionsJson = (list) => list.map((v) => store.versionJson(v));
  const readable = (asset) => {
    versioning.requireNotArchived(asset);
    return asset;
  };

  router.get('/ping', handle(() => ({ status: 'ok' })));
  router.get(
    '/assets',
    handle((req) => {
      const q = req.query;
      const space = q.space_id ?? null;
      return store
        .listAssets()
        .filter((a) => truthy(q.include_archived) || !a.is_archived)
        .filter((a) => q.asset_name === undefined || a.name === q.asset_name)
        .filter((a) => q.asset_type_name === undefined || a.asset_type === q.asset_type_name)
        .filter((a) => q.suite_type === undefined || a.suite_type === q.suite_type)
        .filter((a) => space === null || a.space_id === space || (truthy(q.include_global_space) && a.space_id === GLOBAL_SPACE_ID))
        .map((a) => versioning.assetWithLatest(a, req.user));
    }),
  );
  router.post(
    '/assets',
    handle(
      (req) =>
        withUpload(req, store, 'asset_files_tar', async ({ fields, unpack }) =>
          store.versionJson(await versioning.createAsset(req.user, fields, unpack)),
        ),
      201,
    ),
  );
  router.get('/assets/:assetId', handle((req) => versioning.assetWithLatest(assetOf(req), req.user)));
  router.put(
    '/assets/:assetId',
    handle(async (req) => {
      const asset = assetOf(req);
      if (typeof req.body?.is_archived !== 'boolean') throw problems.badRequest('is_archived must be true or false');
      await versioning.setArchived(asset, req.user, req.body.is_archived);
      return versioning.assetWithLatest(asset, req.user);
    }),
  );
  router.delete(
    '/assets/:assetId',
    handle(async (req) => {
      await versioning.deleteAsset(assetOf(req), req.user);
    }),
  );
  router.post(
    '/assets/:assetId/lock',
    // The server sends the lock as a JSON string holding the lock's JSON text.
    handle((req) => JSON.stringify(versioning.lock(assetOf(req), req.user, req.body?.version_url))),
  );
  router.get(
    '/assets/:assetId/lock',
    handle((req) => {
      const asset = assetOf(req);
      const lock = versioning.activeLock(asset);
      if (!lock) throw problems.lockNotFound(asset.name);
      return lock;
    }),
  );
  router.delete(
    '/assets/:assetId/lock',
    handle(async (req) => {
      await versioning.unlock(assetOf(req), req.user);
    }),
  );
  const latest = (req) => versioning.latest(readable(assetOf(req)), req.user);
  router.get('/assets/:assetId/latest_version', handle((req) => store.versionJson(latest(req))));
  router.get('/assets/:assetId/latest_version/files/:file', async (req, res, next) => {
    try {
      // Express decoded the path once; the client encoded the file path twice.
      const localPath = decodeURIComponent(req.params.file);
      const file = store.filePath(latest(req), localPath);
      if (!file) throw problems.notFound(`File ${localPath}`);
      res.sendFile(file);
    } catch (error) {
      next(error);
    }
  });
  router.get(
    '/assets/:assetId/latest_version/scripts',
    handle((req) => {
      const version = latest(req);
      const scripts = version.files.map((f) => f.local_path).filter((p) => p.endsWith('.script'));
      return [{ version: store.versionJson(version), scripts }];
    }),
  );
  router.get('/assets/:assetId/versions', handle((req) => versionsJson(versioning.visibleVersions(assetOf(req), req.user))));
  router.post(
    '/assets/:assetId/versions',
    handle(
      (req) =>
        withUpload(req, store, 'changed_files_tar', async ({ changes, unpack }) =>
          store.versionJson(await versioning.save(assetOf(req), req.user, changes, unpack)),
        ),
      201,
    ),
  );
  router.post(
    '/assets/:assetId/new_version',
    handle(
      (req) =>
        withUpload(req, store, 'changed_files_tar', async ({ fields, changes, unpack }) =>
          store.versionJson(await versioning.saveAndPublish(assetOf(req), req.user, fields, changes, unpack)),
        ),
      201,
    ),
  );
  router.get('/assets/:assetId/versions/:version', handle((req) => store.versionJson(versionOf(req))));
  router.put(
    '/assets/:assetId/versions/:version',
    handle((req) =>
      store.versionJson(versioning.publish(assetOf(req), req.user, req.params.version, req.body?.version_name)),
    ),
  );
  router.get(
    '/assets/:assetId/versions/:version/index',
    handle((req) => {
      readable(assetOf(req));
      return store.index(versionOf(req));
    }),
  );
  router.get('/assets/:assetId/versions/:version/dependencies', handle((req) => versionsJson(store.dependencies(versionOf(req)))));
  router.get('/assets/:assetId/versions/:version/dependants', handle((req) => versionsJson(store.dependants(versionOf(req)))));
  router.post(
    '/assets/:assetId/versions/:version/dependencies',
    handle((req) => {
      const version = versionOf(req);
      const { depends_on_asset: assetId, depends_on_version: versionName } = req.body ?? {};
      let target;
      try {
        target = versioning.version(store.asset(assetId), versionName, req.user);
      } catch (error) {
        if (error.type === 'error/asset/not_found') throw problems.assetDependencyNotFound(assetId);
        throw error;
      }
      if (target.assetId === version.assetId) throw problems.illegalDependency('A version cannot depend on its own asset');
      if (!version.dependencies.includes(target.id)) version.dependencies.push(target.id);
      return { version: store.versionJson(version), depends_on_version: store.versionJson(target) };
    }, 201),
  );
  router.delete(
    '/assets/:assetId/versions/:version/dependencies/:dependsOnAsset/:dependsOnVersion',
    handle((req) => {
      const version = versionOf(req);
      const dependsOnAsset = requireUuid(req.params.dependsOnAsset);
      const index = store
        .dependencies(version)
        .findIndex((d) => d.assetId === dependsOnAsset && d.name === req.params.dependsOnVersion);
      if (index < 0) throw problems.versionDependencyNotFound(`${req.params.dependsOnAsset}/${req.params.dependsOnVersion}`);
      version.dependencies.splice(index, 1);
    }),
  );
  router.get('/versions/:versionId', handle((req) => store.versionJson(versioning.versionById(req.params.versionId, req.user))));
  router.use((req, _res, next) => next(problems.notFound(`${req.method} ${API_ROOT}${req.path}`)));
  router.use((error, _req, res, next) => {
    if (!(error instanceof Problem)) return next(error);
    if (error.status === 401) res.set('WWW-Authenticate', 'Bearer error="invalid_token"');
    sendProblem(res, error);
  });
  return router;
}
