// The asset server of the sandbox: the asset-manager REST API and the file store on one express router,
// with test controls beside it.
import { setTimeout as sleep } from 'node:timers/promises';
import express from 'express';
import { API_ROOT, apiRoutes } from './api-routes.js';
import { Faults } from './faults.js';
import { fileRoutes } from './file-routes.js';
import { AssetStore } from './store.js';
import { Versioning } from './versioning.js';

function freshCounters() {
  return { api_requests: 0, file_requests: 0, file_bytes: 0 };
}

// The realm's server-side service account: the sandbox's administrator of assets unless told otherwise.
const DEFAULT_ADMINISTRATORS = ['service-account-zat-sandbox-server'];

/**
 * Builds the asset server on `dataDir` (file contents live there). Resolves nothing asynchronously;
 * returns { routes, adminRoutes, store, versioning, faults }: mount `routes` at the server root and `adminRoutes`
 * under "/_sandbox". Options: `administrators`, the user names (token "preferred_username") allowed to
 * archive, unarchive and delete assets and to break others' locks; `lockLifetimeMs`, how long a lock
 * lasts without use (one hour).
 */
export function createAssetStore({ dataDir, verifyAuthorization, administrators = DEFAULT_ADMINISTRATORS, lockLifetimeMs }) {
  const store = new AssetStore(dataDir);
  const versioning = new Versioning(store, { administrators, lockLifetimeMs });
  const faults = new Faults();
  const counters = freshCounters();

  const routes = express.Router();
  routes.use(async (req, res, next) => {
    const scope = req.path.startsWith(`${API_ROOT}/`) ? 'api' : req.path.startsWith('/assets/') ? 'files' : null;
    if (!scope) return next();
    if (scope === 'api') counters.api_requests += 1;
    const delay = faults.delayFor(scope);
    if (delay > 0) await sleep(delay);
    const status = faults.takeBurst(scope, req.path);
    if (status) {
      res.status(status).type('text/plain').send(`sandbox fault: ${status}`);
      return;
    }
    next();
  });
  routes.use(API_ROOT, apiRoutes(store, versioning, verifyAuthorization));
  routes.use(fileRoutes(store, faults, counters));

  const adminRoutes = express.Router();
  adminRoutes.use(express.json({ limit: '64mb' }));
  adminRoutes.post('/asset-store/assets', async (req, res) => {
    try {
      res.status(201).json(await store.seed(req.body));
    } catch (error) {
      res.status(400).json({ error: 'bad_seed', error_description: error.message });
    }
  });
  adminRoutes.post('/asset-store/faults', (req, res) => {
    faults.set(req.body ?? {});
    res.status(204).end();
  });
  adminRoutes.delete('/asset-store/faults', (_req, res) => {
    faults.clear();
    res.status(204).end();
  });
  adminRoutes.get('/asset-store/counters', (_req, res) => res.json(counters));
  adminRoutes.post('/asset-store/counters/reset', (_req, res) => {
    Object.assign(counters, freshCounters());
    res.status(204).end();
  });
  return { routes, adminRoutes, store, versioning, faults };
}
