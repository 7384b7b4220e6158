import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';
import { WebSocket, WebSocketServer } from 'ws';
import { buildConfig } from '../identity/config.js';
import { startIdentityServer } from '../identity/identity-server.js';
import { startFrontDoor } from '../front-door/front-door.js';

const makeCa = new URL('../tls/make-ca', import.meta.url).pathname;
const clients = [
  { client_id: 'agent', secret: 'agent-secret', service_account: true },
  { client_id: 'broker-only', secret: 'b', service_account: true, audience: ['rabbitmq'] },
];

let tlsDir;
let idp;
let strangerIdp;
let frontDoor;
let fakeBroker;

before(async () => {
  tlsDir = mkdtempSync(join(tmpdir(), 'front-door-test-'));
  execFileSync(makeCa, [tlsDir]);
  idp = await startIdentityServer(buildConfig({ clients }));
  // Same realm name and key name, different key: its tokens must not pass.
  strangerIdp = await startIdentityServer(buildConfig({ clients }));
  fakeBroker = new WebSocketServer({ host: '127.0.0.1', port: 0, path: '/mq/vedrive' });
  fakeBroker.on('connection', (socket) => socket.on('message', (data, binary) => socket.send(data, { binary })));
  await once(fakeBroker, 'listening');
  frontDoor = await startFrontDoor({
    realmUrl: idp.realmUrl,
    assetDataDir: join(tlsDir, 'assets'),
    brokerPort: fakeBroker.address().port,
    tls: { certFile: join(tlsDir, 'sandbox-server.pem'), keyFile: join(tlsDir, 'sandbox-server.key') },
  });
});

after(async () => {
  await frontDoor.close();
  fakeBroker.close();
  await Promise.all([idp.close(), strangerIdp.close()]);
  rmSync(tlsDir, { recursive: true, force: true });
});

beforeEach(() => frontDoor.agentErrors.clear());

async function tokenFrom(server, clientId, secret) {
  const res = await fetch(server.tokenUrl, {
    method: 'POST',
    body: new URLSearchParams({ client_id: clientId, client_secret: secret, grant_type: 'client_credentials' }),
  });
  return (await res.json()).access_token;
}

function reportError(agentId, body, authorization) {
  return fetch(`http://127.0.0.1:${frontDoor.httpPort}/ai/agents/${agentId}/error`, {
    method: 'PUT',
    headers: { 'content-type': 'application/json', ...(authorization && { authorization }) },
    body: JSON.stringify(body),
  });
}

describe('agent error sink', () => {
  it('records a report made with a token of the realm and lists it per agent', async () => {
    const bearer = `Bearer ${await tokenFrom(idp, 'agent', 'agent-secret')}`;
    const res = await reportError('7', { last_error: 'engine exited with 3' }, bearer);
    assert.equal(res.status, 200);
    await reportError('8', { last_error: 'other agent' }, bearer);
    const listed = await (await fetch(`http://127.0.0.1:${frontDoor.httpPort}/_sandbox/agent-errors?agent_id=7`)).json();
    assert.equal(listed.length, 1);
    assert.deepEqual({ ...listed[0], received_at: undefined }, {
      agent_id: '7', last_error: 'engine exited with 3', client_id: 'agent', received_at: undefined,
    });
  });

  it('refuses reports without a valid token and records none', async () => {
    const cases = [
      ['no token', undefined],
      ['not a JWT', 'Bearer abc.def.ghi'],
      ['basic scheme', 'Basic YWdlbnQ6YWdlbnQtc2VjcmV0'],
      ['signed by another key', `Bearer ${await tokenFrom(strangerIdp, 'agent', 'agent-secret')}`],
      ['not meant for the server', `Bearer ${await tokenFrom(idp, 'broker-only', 'b')}`],
    ];
    await fetch(`http://127.0.0.1:${idp.port}/_sandbox/clients/agent`, {
      method: 'PATCH',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ access_token_lifetime: 0 }),
    });
    cases.push(['expired', `Bearer ${await tokenFrom(idp, 'agent', 'agent-secret')}`]);
    await fetch(`http://127.0.0.1:${idp.port}/_sandbox/reset`, { method: 'POST' });

    for (const [name, authorization] of cases) {
      const res = await reportError('7', { last_error: 'x' }, authorization);
      assert.equal(res.status, 401, name);
      assert.equal((await res.json()).error, 'invalid_token', name);
      assert.match(res.headers.get('www-authenticate'), /^Bearer /, name);
    }
    assert.deepEqual(frontDoor.agentErrors.list(), []);
  });

  it('refuses a body without a text last_error', async () => {
    const bearer = `Bearer ${await tokenFrom(idp, 'agent', 'agent-secret')}`;
    for (const body of [{}, { last_error: 3 }, ['x']]) {
      const res = await reportError('7', body, bearer);
      assert.equal(res.status, 400, JSON.stringify(body));
    }
    assert.deepEqual(frontDoor.agentErrors.list(), []);
  });

  it('serves the same routes over HTTPS with the sandbox CA', async () => {
    const token = await tokenFrom(idp, 'agent', 'agent-secret');
    const req = httpsRequest({
      host: '127.0.0.1',
      port: frontDoor.httpsPort,
      path: '/ai/agents/9/error',
      method: 'PUT',
      ca: readFileSync(join(tlsDir, 'sandbox-ca.pem')),
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    });
    req.end(JSON.stringify({ last_error: 'over tls' }));
    const [res] = await once(req, 'response');
    res.resume();
    assert.equal(res.statusCode, 200);
    assert.equal(frontDoor.agentErrors.list('9')[0].last_error, 'over tls');
  });
});

describe('asset store', () => {
  function httpsGet(path, headers = {}) {
    const req = httpsRequest({ host: '127.0.0.1', port: frontDoor.httpsPort, path, ca: readFileSync(join(tlsDir, 'sandbox-ca.pem')), headers });
    req.end();
    return once(req, 'response').then(async ([res]) => {
      const chunks = [];
      for await (const chunk of res) chunks.push(chunk);
      return { status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') };
    });
  }

  it('serves the asset API with a token of the realm and the files over HTTPS', async () => {
    const seeded = await fetch(`http://127.0.0.1:${frontDoor.httpPort}/_sandbox/asset-store/assets`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ name: 'Front.suite', versions: [{ name: '1', files: { 'a.txt': 'through the front door' } }] }),
    }).then((r) => r.json());
    const api = `/asset_manager/api/v1/assets/${seeded.id}`;

    assert.equal((await httpsGet(api)).status, 401);
    const token = await tokenFrom(idp, 'agent', 'agent-secret');
    const asset = await httpsGet(api, { authorization: `Bearer ${token}` });
    assert.equal(asset.status, 200, asset.body);
    assert.equal(JSON.parse(asset.body).name, 'Front.suite');
    const file = await httpsGet(`/assets${seeded.latest_version.url}/files/a.txt`);
    assert.deepEqual(file, { status: 200, body: 'through the front door' });
  });
});

describe('broker proxy', () => {
  async function roundTrip(url, options) {
    const socket = new WebSocket(url, options);
    await once(socket, 'open');
    socket.send(Buffer.from([0x82, 0x00, 0xff]));
    const [data, binary] = await once(socket, 'message');
    socket.close();
    return { data: [...data], binary };
  }

  it('carries binary WebSocket frames to the broker and back, over ws and wss', async () => {
    const expected = { data: [0x82, 0x00, 0xff], binary: true };
    assert.deepEqual(await roundTrip(`ws://127.0.0.1:${frontDoor.httpPort}/mq/vedrive`), expected);
    const ca = readFileSync(join(tlsDir, 'sandbox-ca.pem'));
    assert.deepEqual(await roundTrip(`wss://localhost:${frontDoor.httpsPort}/mq/vedrive`, { ca }), expected);
  });

  it('refuses other paths and reports a broker that is down', async () => {
    const statusOf = async (url) => {
      const socket = new WebSocket(url);
      const [req, res] = await once(socket, 'unexpected-response');
      req.destroy();
      return res.statusCode;
    };
    assert.equal(await statusOf(`ws://127.0.0.1:${frontDoor.httpPort}/mq/other`), 404);
    const unused = createServer().listen(0, '127.0.0.1');
    await once(unused, 'listening');
    const closedPort = unused.address().port;
    unused.close();
    frontDoor.setBrokerPort(closedPort);
    try {
      assert.equal(await statusOf(`ws://127.0.0.1:${frontDoor.httpPort}/mq/vedrive`), 502);
    } finally {
      frontDoor.setBrokerPort(fakeBroker.address().port);
    }
  });
});
