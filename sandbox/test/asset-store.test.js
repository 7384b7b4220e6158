import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import express from 'express';
import { create as createTar } from 'tar';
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
  assetStore = createAssetStore({
    dataDir,
    verifyAuthorization: createTokenVerifier({ realmUrl: idp.realmUrl }),
    administrators: [],
    lockLifetimeMs: 300,
  });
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

// A gzip tar of `files` ({path: text}), with `extra(dir)` adding what plain files cannot express.
async function tarOf(files, extra = () => []) {
  const dir = mkdtempSync(join(dataDir, 'tar-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(dir, path, '..'), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  const members = [...Object.keys(files), ...extra(dir)];
  if (members.length === 0) return new Blob([gzipSync(Buffer.alloc(1024))]);
  await createTar({ gzip: true, cwd: dir, file: join(dir, '..', `${dir.split('/').at(-1)}.tar.gz`), portable: true, preservePaths: true }, members);
  return new Blob([readFileSync(join(dir, '..', `${dir.split('/').at(-1)}.tar.gz`))]);
}

// A multipart upload as the client sends it: no part carries a content type of its own (FormData would
// label every file part). `parts` are [name, blob, filename, contentType?].
async function upload(path, fields, parts) {
  const boundary = `sandbox-${randomUUID()}`;
  const chunks = [];
  const part = (disposition, contentType, body) => {
    const type = contentType ? `Content-Type: ${contentType}\r\n` : '';
    chunks.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; ${disposition}\r\n${type}\r\n`), body, Buffer.from('\r\n'));
  };
  for (const [name, value] of fields) part(`name="${name}"`, null, Buffer.from(value));
  for (const [name, blob, filename, contentType] of parts) {
    part(`name="${name}"; filename="${filename}"`, contentType, Buffer.from(await blob.arrayBuffer()));
  }
  chunks.push(Buffer.from(`--${boundary}--\r\n`));
  const headers = { 'content-type': `multipart/form-data; boundary=${boundary}` };
  return api(path, { method: 'POST', headers, body: Buffer.concat(chunks) });
}

const json = (body) => ({ method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });

describe('asset store versioning', () => {
  it('creates from an archive, saves under the lock, publishes, and discards unpublished work on unlock', async () => {
    const name = `V${++counter}`;
    const created = await upload('/assets', [['asset_name', name], ['asset_type', 'Generic']], [
      ['asset_files_tar', await tarOf({ 'a.txt': 'one', 'd/b.txt': 'two' }), `${name}.tar.gz`],
    ]);
    assert.equal(created.status, 201);
    const first = await created.json();
    assert.equal(first.name, 'version-1');
    const id = first.asset.id;
    const changes = (added, modified = [], deleted = []) =>
      new Blob([JSON.stringify({ added, modified: modified.map((p) => ({ local_path: p })), deleted: deleted.map((p) => ({ local_path: p })) })]);
    const save = async (files, ...args) =>
      upload(`/assets/${id}/versions`, [], [['changes', changes(...args), 'changes.json'], ['changed_files_tar', await tarOf(files), 'x.tar.gz']]);

    assert.equal((await (await save({ 'c.txt': 'new' }, ['c.txt'])).json()).type, 'error/asset/lock_required');
    assert.equal((await api(`/assets/${id}/lock`, json({ version_url: '/elsewhere' }))).status, 409);
    assert.equal((await api(`/assets/${id}/lock`, json({ version_url: first.url }))).status, 200);
    const saved = await (await save({ 'c.txt': 'new', 'a.txt': 'ONE' }, ['c.txt'], ['a.txt'], ['d/b.txt'])).json();
    assert.equal(saved.name, '__UNPUBLISHED__');
    const index = await (await api(`/assets/${id}/versions/__UNPUBLISHED__/index`)).json();
    assert.deepEqual(index.entries.map((e) => [e.local_path, e.size]).sort(), [['a.txt', 3], ['c.txt', 3]]);
    const published = await (await api(`/assets/${id}/versions/__UNPUBLISHED__`, { ...json({ version_name: 'v2' }), method: 'PUT' })).json();
    assert.equal(published.url, saved.url);
    assert.equal((await save({}, [])).status, 201);
    assert.equal((await api(`/assets/${id}/lock`, { method: 'DELETE' })).status, 204);
    const names = (await (await api(`/assets/${id}/versions`)).json()).map((v) => v.name);
    assert.deepEqual(names, ['version-1', 'v2']);
  });

  it('refuses archives with links, bookkeeping or paths out of the folder, and lets anyone unlock an expired lock', async () => {
    const cases = [
      ['a link', await tarOf({}, (dir) => (symlinkSync('/etc/passwd', join(dir, 'l')), ['l']))],
      ['bookkeeping', await tarOf({ '.zev/index.json': '{}' })],
      ['a path out of the folder', await tarOf({}, (dir) => (writeFileSync(join(dir, '..', 'out.txt'), 'x'), ['../out.txt']))],
      ['not a tar', new Blob(['plain text'])],
    ];
    for (const [what, blob] of cases) {
      const res = await upload('/assets', [['asset_name', `Bad${++counter}`]], [['asset_files_tar', blob, 'b.tar.gz']]);
      assert.equal((await res.json()).type, 'error/illegal_tar', what);
    }

    const asset = await seed();
    const lock = await api(`/assets/${asset.id}/lock`, json({ version_url: asset.latest_version.url }));
    assert.equal(lock.status, 200);
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.equal((await api(`/assets/${asset.id}/lock`)).status, 404);
    assert.equal((await api(`/assets/${asset.id}/lock`, { method: 'DELETE' })).status, 204);
  });

  it('refuses upload parts that carry a content type of their own', async () => {
    const typed = await upload('/assets', [['asset_name', `Typed${++counter}`], ['asset_type', 'Generic']], [
      ['asset_files_tar', await tarOf({ 'a.txt': 'one' }), 'typed.tar.gz', 'application/octet-stream'],
    ]);
    assert.equal(typed.status, 400);
    assert.match((await typed.json()).detail, /asset_files_tar \(application\/octet-stream\)/);
  });
});
