// The asset-manager REST API under /asset_manager/api/v1. Every request needs a bearer token of the realm;
// errors are problem-details bodies. Asset creation and saving by upload, and the repository and suite
// endpoints, are not served: tests add assets through the sandbox controls instead.
import express from 'express';
import { InvalidToken } from '../front-door/token-verifier.js';
import { Problem, problems, sendProblem } from './problems.js';
import { requireUuid } from './store.js';

export const API_ROOT = '/asset_manager/api/v1';
const LOCK_LIFETIME_MS = 60 * 60 * 1000;

function truthy(text) {
  return text === 'True' || text === 'true';
}

function holderOf(claims) {
  return claims.preferred_username ?? claims.azp ?? claims.sub ?? 'unknown';
}

export function apiRoutes(store, verifyAuthorization) {
  const router = express.Router();
  router.use(express.json({ limit: '1mb' }));
  router.use(async (req, _res, next) => {
    try {
      req.claims = await verifyAuthorization(req.get('authorization'));
      next();
    } catch (error) {
      next(error instanceof InvalidToken ? problems.unauthorized(error.message) : error);
    }
  });
  const handle = (fn) => async (req, res, next) => {
    try {
      const result = await fn(req, res);
      if (result === undefined) res.status(204).end();
      else res.json(result);
    } catch (error) {
      next(error);
    }
  };
  const assetOf = (req) => store.asset(req.params.assetId);
  const versionOf = (req) => store.version(assetOf(req), req.params.version);
  const versions = (list) => list.map((v) => store.versionJson(v));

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
        .filter((a) => space === null || a.space_id === space || (truthy(q.include_global_space) && a.space_id === '910ba100-0000-4000-a000-000000000000'))
        .map((a) => store.assetWithLatest(a));
    }),
  );
  router.get('/assets/:assetId', handle((req) => store.assetWithLatest(assetOf(req))));
  router.put(
    '/assets/:assetId',
    handle((req) => {
      const asset = assetOf(req);
      asset.is_archived = Boolean(req.body?.is_archived);
      return store.assetWithLatest(asset);
    }),
  );
  router.delete(
    '/assets/:assetId',
    handle((req) => {
      assetOf(req).is_archived = true;
    }),
  );
  router.post(
    '/assets/:assetId/lock',
    handle((req) => {
      const asset = assetOf(req);
      const user = holderOf(req.claims);
      if (asset.is_archived) throw problems.archived(asset.name);
      if (asset.lock && asset.lock.user !== user) throw problems.locked(asset.name, asset.lock.user);
      const now = new Date();
      asset.lock = {
        asset_name: asset.name,
        user,
        created: now.toISOString(),
        last_accessed: now.toISOString(),
        expires: new Date(now.getTime() + LOCK_LIFETIME_MS).toISOString(),
      };
      // The server sends the lock as a JSON string holding the lock's JSON text.
      return JSON.stringify(asset.lock);
    }),
  );
  router.get(
    '/assets/:assetId/lock',
    handle((req) => {
      const asset = assetOf(req);
      if (!asset.lock) throw problems.lockNotFound(asset.name);
      return asset.lock;
    }),
  );
  router.delete(
    '/assets/:assetId/lock',
    handle((req) => {
      assetOf(req).lock = null;
    }),
  );
  const latest = (req) => {
    const asset = assetOf(req);
    const version = store.latestVersion(asset);
    if (!version) throw problems.versionNotFound(`latest of asset ${asset.name}`);
    return version;
  };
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
  router.get('/assets/:assetId/versions', handle((req) => versions(assetOf(req).versions)));
  router.get('/assets/:assetId/versions/:version', handle((req) => store.versionJson(versionOf(req))));
  router.put(
    '/assets/:assetId/versions/:version',
    handle((req) => {
      const asset = assetOf(req);
      const version = versionOf(req);
      const newName = req.body?.version_name;
      if (typeof newName !== 'string' || newName === '') throw new Problem(400, null, 'Bad request', 'version_name is required');
      if (asset.versions.some((v) => v.name === newName)) throw problems.versionExists(newName);
      version.name = newName;
      return store.versionJson(version);
    }),
  );
  router.get('/assets/:assetId/versions/:version/index', handle((req) => store.index(versionOf(req))));
  router.get('/assets/:assetId/versions/:version/dependencies', handle((req) => versions(store.dependencies(versionOf(req)))));
  router.get('/assets/:assetId/versions/:version/dependants', handle((req) => versions(store.dependants(versionOf(req)))));
  router.post(
    '/assets/:assetId/versions/:version/dependencies',
    handle((req) => {
      const version = versionOf(req);
      const { depends_on_asset: assetId, depends_on_version: versionName } = req.body ?? {};
      let target;
      try {
        target = store.version(store.asset(assetId), versionName);
      } catch (error) {
        if (error.type === 'error/asset/not_found') throw problems.assetDependencyNotFound(assetId);
        throw error;
      }
      if (target.id === version.id) throw problems.illegalDependency('A version cannot depend on itself');
      if (!version.dependencies.includes(target.id)) version.dependencies.push(target.id);
      return { version: store.versionJson(version), depends_on_version: store.versionJson(target) };
    }),
  );
  router.delete(
    '/assets/:assetId/versions/:version/dependencies/:dependsOnAsset/:dependsOnVersion',
    handle((req) => {
      const version = versionOf(req);
      requireUuid(req.params.dependsOnAsset);
      const index = store
        .dependencies(version)
        .findIndex((d) => d.assetId === req.params.dependsOnAsset.toLowerCase() && d.name === req.params.dependsOnVersion);
      if (index < 0) throw problems.versionDependencyNotFound(`${req.params.dependsOnAsset}/${req.params.dependsOnVersion}`);
      version.dependencies.splice(index, 1);
    }),
  );
  router.get('/versions/:versionId', handle((req) => store.versionJson(store.versionById(req.params.versionId))));
  router.use((req, _res, next) => next(problems.notFound(`${req.method} ${API_ROOT}${req.path}`)));
  router.use((error, _req, res, next) => {
    if (!(error instanceof Problem)) return next(error);
    if (error.status === 401) res.set('WWW-Authenticate', 'Bearer error="invalid_token"');
    sendProblem(res, error);
  });
  return router;
}
