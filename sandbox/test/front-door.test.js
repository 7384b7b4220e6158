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
// The Web-STOMP ports the front door proxies to; tests change them.
let brokerPorts;

// Echoes every WebSocket message, except "which?", which it answers with its name.
async function startFakeBroker(name) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, path: '/mq/vedrive' });
  server.on('connection', (socket) =>
    socket.on('message', (data, binary) => socket.send(!binary && data.toString() === 'which?' ? name : data, { binary })),
  );
  await once(server, 'listening');
  return server;
}

async function closedPort() {
  const unused = createServer().listen(0, '127.0.0.1');
  await once(unused, 'listening');
  const { port } = unused.address();
  unused.close();
  await once(unused, 'close');
  return port;
}

// Stands in for the sandbox's Broker behind the test controls: its nodes record what they are asked to do.
const nodeActions = [];
function fakeNode(name) {
  const act = (action) => async () => {
    if (name === 'broken@host' && action === 'start') throw new Error('broken@host did not boot');
    nodeActions.push(`${action} ${name}`);
  };
  return { name, running: true, stop: act('stop'), kill: act('kill'), start: act('start') };
}
const fakeCluster = {
  queueType: 'quorum',
  nodes: [fakeNode('a@host'), fakeNode('b@host'), fakeNode('broken@host')],
  node(name) {
    return this.nodes.find((n) => n.name === name);
  },
  runningNodes: async () => ['a@host', 'b@host'],
  consumerNodes: async (queue) => (queue === 'agent.7' ? ['b@host'] : []),
};

before(async () => {
  tlsDir = mkdtempSync(join(tmpdir(), 'front-door-test-'));
  execFileSync(makeCa, [tlsDir]);
  idp = await startIdentityServer(buildConfig({ clients }));
  // Same realm name and key name, different key: its tokens must not pass.
  strangerIdp = await startIdentityServer(buildConfig({ clients }));
  fakeBroker = await startFakeBroker('first');
  brokerPorts = [fakeBroker.address().port];
  frontDoor = await startFrontDoor({
    realmUrl: idp.realmUrl,
    assetDataDir: join(tlsDir, 'assets'),
    brokerPorts: () => brokerPorts,
    broker: fakeCluster,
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
    const saved = brokerPorts;
    try {
      brokerPorts = [await closedPort(), await closedPort()];
      assert.equal(await statusOf(`ws://127.0.0.1:${frontDoor.httpPort}/mq/vedrive`), 502);
      brokerPorts = [];
      assert.equal(await statusOf(`ws://127.0.0.1:${frontDoor.httpPort}/mq/vedrive`), 503);
    } finally {
      brokerPorts = saved;
    }
  });

  it('spreads connections over the nodes in turn, passing over one that refuses', async () => {
    const second = await startFakeBroker('second');
    const saved = brokerPorts;
    const which = async () => {
      const socket = new WebSocket(`ws://127.0.0.1:${frontDoor.httpPort}/mq/vedrive`);
      await once(socket, 'open');
      socket.send('which?');
      const [data] = await once(socket, 'message');
      socket.close();
      return data.toString();
    };
    try {
      // Whatever the turn, three connections in a row meet each place once: the closed port's turn goes on
      // to the node after it.
      brokerPorts = [fakeBroker.address().port, await closedPort(), second.address().port];
      const seen = [];
      for (let i = 0; i < 6; i++) seen.push(await which());
      assert.equal(seen.filter((name) => name === 'first').length, 2, seen.join());
      assert.equal(seen.filter((name) => name === 'second').length, 4, seen.join());
    } finally {
      brokerPorts = saved;
      second.close();
    }
  });
});

describe('broker link controls', () => {
  const setLatency = (latency_ms) =>
    fetch(`http://127.0.0.1:${frontDoor.httpPort}/_sandbox/broker/link`, {
      method: 'PUT',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ latency_ms }),
    });

  it('adds the set round trip to open connections, keeps the bytes in order, and refuses a bad value', async () => {
    const socket = new WebSocket(`ws://127.0.0.1:${frontDoor.httpPort}/mq/vedrive`);
    await once(socket, 'open');
    try {
      assert.equal((await setLatency(120)).status, 200);
      const received = [];
      const all = new Promise((resolve) =>
        socket.on('message', (data) => received.push(Number(data.toString())) === 20 && resolve()),
      );
      const started = Date.now();
      for (let i = 0; i < 20; i++) socket.send(String(i), { binary: true });
      await all;
      assert.ok(Date.now() - started >= 115, `round trip of ${Date.now() - started} ms`);
      assert.deepEqual(received, [...Array(20).keys()]);
      const refused = await setLatency(-1);
      assert.equal(refused.status, 400);
      assert.match((await refused.json()).error_description, /latency must be/);
      const res = await fetch(`http://127.0.0.1:${frontDoor.httpPort}/_sandbox/broker/link`);
      assert.deepEqual(await res.json(), { latency_ms: 120 });
    } finally {
      await setLatency(0);
      socket.close();
    }
  });

  it('cuts every broker connection at once', async () => {
    const sockets = [new WebSocket(`ws://127.0.0.1:${frontDoor.httpPort}/mq/vedrive`),
      new WebSocket(`ws://127.0.0.1:${frontDoor.httpPort}/mq/vedrive`)];
    await Promise.all(sockets.map((socket) => once(socket, 'open')));
    const closed = sockets.map((socket) => once(socket, 'close'));
    const res = await fetch(`http://127.0.0.1:${frontDoor.httpPort}/_sandbox/broker/link/cut`, { method: 'POST' });
    assert.deepEqual(await res.json(), { cut: 2 });
    const codes = await Promise.all(closed);
    for (const [code] of codes) assert.equal(code, 1006);
  });
});

describe('broker test controls', () => {
  const control = (method, path) =>
    fetch(`http://127.0.0.1:${frontDoor.httpPort}/_sandbox/broker${path}`, { method }).then(async (res) => ({
      status: res.status,
      body: await res.json(),
    }));

  it('lists the nodes, the running ones as the cluster sees them, and where a queue has consumers', async () => {
    const { status, body } = await control('GET', '');
    assert.equal(status, 200);
    assert.equal(body.queue_type, 'quorum');
    assert.deepEqual(body.nodes.map((n) => n.name), ['a@host', 'b@host', 'broken@host']);
    assert.deepEqual(body.running_nodes, ['a@host', 'b@host']);
    assert.deepEqual((await control('GET', '/queues/agent.7/consumers')).body, { nodes: ['b@host'] });
  });

  it('stops, kills and starts a node by name, and says what it cannot do', async () => {
    const cases = [
      ['/nodes/a@host/stop', 200, 'stop a@host'],
      ['/nodes/b@host/kill', 200, 'kill b@host'],
      ['/nodes/a@host/start', 200, 'start a@host'],
      ['/nodes/c@host/stop', 404, /no broker node c@host/],
      ['/nodes/a@host/reboot', 404, /no action reboot/],
      ['/nodes/broken@host/start', 500, /broken@host did not boot/],
    ];
    nodeActions.length = 0;
    for (const [path, status, expected] of cases) {
      const res = await control('POST', path);
      assert.equal(res.status, status, path);
      if (status === 200) assert.equal(res.body.name, path.split('/')[2], path);
      else assert.match(res.body.error_description, expected, path);
    }
    assert.deepEqual(nodeActions, cases.filter(([, status]) => status === 200).map(([, , action]) => action));
  });
});
