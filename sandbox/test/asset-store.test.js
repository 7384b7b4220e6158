import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import express from 'express';
import { buildConfig } from '../identity/config.js';
import { startIdentityServer } from '../identity/identity-server.js';
import { createTokenVerifier } from '../front-door/token-verifier.js';
import { createAssetStore } from '../asset-store/asset-store.js';

const clients = [{ client_id: 'agent', secret: 'agent-secret', service_account: true }];
let dataDir;
let idp;
let assetStore;
let server;
let base;
let bearer;

before(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'asset-store-test-'));
  idp = await startIdentityServer(buildConfig({ clients }));
  assetStore = createAssetStore({ dataDir, verifyAuthorization: createTokenVerifier({ realmUrl: idp.realmUrl }) });
  const app = express();
  app.use(assetStore.routes);
  app.use('/_sandbox', assetStore.adminRoutes);
  server = createServer(app).listen(0, '127.0.0.1');
  await once(server, 'listening');
  base = `http://127.0.0.1:${server.address().port}`;
  const res = await fetch(idp.tokenUrl, {
    method: 'POST',
    body: new URLSearchParams({ client_id: 'agent', client_secret: 'agent-secret', grant_type: 'client_credentials' }),
  });
  bearer = `Bearer ${(await res.json()).access_token}`;
});

after(async () => {
  server.closeAllConnections();
  server.close();
  await idp.close();
  rmSync(dataDir, { recursive: true, force: true });
});

beforeEach(() => assetStore.faults.clear());

let counter = 0;
async function seed(files = { 'a.txt': 'hello', 'd/b b.txt': 'x' }) {
  const res = await fetch(`${base}/_sandbox/asset-store/assets`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ name: `S${++counter}.suite`, versions: [{ name: 'v 1', files }] }),
  });
  assert.equal(res.status, 201);
  return res.json();
}

const api = (path, init = {}) =>
  fetch(`${base}/asset_manager/api/v1${path}`, { ...init, headers: { authorization: bearer, ...init.headers } });

describe('asset store API', () => {
  it('serves an added asset, its version by name and ID, and an index with checksums', async () => {
    const asset = await seed();
    const version = await (await api(`/assets/${asset.id}/versions/v%201`)).json();
    assert.equal(version.asset.name, asset.name);
    assert.deepEqual(await (await api(`/versions/${version.url.split('/').at(-1)}`)).json(), version);
    const index = await (await api(`/assets/${asset.id}/versions/v%201/index`)).json();
    assert.deepEqual(
      index.entries.map((e) => [e.local_path, e.size, e.checksum]),
      [
        ['a.txt', 5, 'aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d'],
        ['d/b b.txt', 1, '11f6ad8ec52a2984abaafd7c3b516503785c2072'],
        ['.zevignore', 52, index.entries[2].checksum],
      ],
    );
    const file = await fetch(`${base}/assets${encodeURI(index.entries[1].remote_path)}`);
    assert.equal(await file.text(), 'x');
  });

  it('answers problem details for no token, an unknown asset, a malformed ID, no lock; sends the lock as JSON text', async () => {
    const asset = await seed();
    const cases = [
      [await fetch(`${base}/asset_manager/api/v1/assets/${asset.id}`), 401, 'error/authorization'],
      [await api('/assets/00000000-0000-4000-8000-000000000000'), 404, 'error/asset/not_found'],
      [await api('/assets/nope'), 400, 'error/invalid_uuid'],
      [await api(`/assets/${asset.id}/lock`), 404, 'error/lock/not_found'],
    ];
    for (const [res, status, type] of cases) {
      assert.equal(res.status, status);
      assert.equal((await res.json()).type, type);
    }
    const lock = await api(`/assets/${asset.id}/lock`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ version_url: asset.latest_version.url }),
    });
    assert.equal(JSON.parse(await lock.json()).user, 'service-account-agent');
  });

  it('applies fault knobs: bursts, failing and truncated files', async () => {
    const asset = await seed();
    const index = await (await api(`/assets/${asset.id}/versions/v%201/index`)).json();
    const fileUrl = `${base}/assets${index.entries[0].remote_path}`;
    assetStore.faults.set({ burst: { status: 503, count: 1, scope: 'files' }, file_status: { path: 'd/b b.txt', status: 404 } });
    assert.equal((await fetch(fileUrl)).status, 503);
    assert.equal((await fetch(fileUrl)).status, 200);
    assert.equal((await fetch(`${base}/assets${encodeURI(index.entries[1].remote_path)}`)).status, 404);
    assetStore.faults.set({ truncate: { path: 'a.txt', bytes: 2 } });
    await assert.rejects(async () => (await fetch(fileUrl)).text());
  });
});
