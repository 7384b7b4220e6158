// The whole sandbox as a user runs it: start.js with the real broker, an agent stand-in that logs in with
// the agent's own settings through the TLS front door, the driver's requests and replies, and a clean stop.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, it } from 'node:test';
import { promisify } from 'node:util';
import { agentQueue, BrokerClient } from '../broker-client/broker-client.js';
import { fetchClientToken } from '../broker-client/client-token.js';

const sandboxDir = new URL('..', import.meta.url).pathname;
let stateDir;
let sandbox;
let ready;

function iniValues(text) {
  return Object.fromEntries(
    text.split('\n').filter((l) => l.includes(' = ')).map((l) => [l.slice(0, l.indexOf(' = ')), l.slice(l.indexOf(' = ') + 3)]),
  );
}

// Answers every request on its queue with one progress and one final RESULT, as the agent does, having
// logged in with what the wss settings file gives it.
async function startAgentStandIn(settings) {
  const credentials = { tokenUrl: settings.token_url, clientId: settings.qte_client_id, clientSecret: settings.qte_client_secret, scope: 'openid' };
  const client = new BrokerClient({
    url: `${settings.host_url.replace(/^https/, 'wss')}/mq/vedrive`,
    ca: settings.certificate.replaceAll('\\n', '\n'),
    login: `agent.${settings.env_id}`,
    passcode: () => fetchClientToken(credentials),
    reconnectDelayMs: 0,
  });
  await client.connect();
  client.takeRequests(agentQueue(settings.env_id), (request) => {
    request.ack();
    const { request_id: requestId, procedure } = request.record;
    for (const progress of [true, false]) {
      client.sendReply(request, { message_type: 'RESULT', request_id: requestId, response_id: 'r', options: { progress }, details: { output: procedure } });
    }
  });
  return client;
}

function portAccepts(url) {
  const { port } = new URL(url);
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

before(async () => {
  stateDir = mkdtempSync(join(tmpdir(), 'sandbox-start-test-'));
  sandbox = spawn(process.execPath, [join(sandboxDir, 'start.js'), '--state-dir', stateDir, '--json', '--agent-id', '42'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const [line] = await once(createInterface({ input: sandbox.stdout }), 'line');
  ready = JSON.parse(line);
});

after(() => {
  if (sandbox.exitCode === null) sandbox.kill('SIGKILL');
  rmSync(stateDir, { recursive: true, force: true });
});

it('tells at once why the broker client cannot connect: a refused login, a token the identity server would not give', async () => {
  const state = JSON.parse(readFileSync(ready.state_file, 'utf8'));
  const login = state.server_client.client_id;
  const cases = [
    ['a passcode that is no token', 'not-a-token', /^broker error/],
    ['a wrong client secret', () => fetchClientToken({ tokenUrl: state.identity.token_url, clientId: login, clientSecret: 'wrong' }), /^token request to .* failed: 401/],
  ];
  for (const [name, passcode, expected] of cases) {
    const errors = [];
    const client = new BrokerClient({ url: state.broker.ws_url, login, passcode, reconnectDelayMs: 0, onError: (m) => errors.push(m) });
    try {
      await assert.rejects(client.connect(10000), { message: expected }, name);
      assert.match(errors[0], expected, name);
    } finally {
      await client.close();
    }
  }
});

it('carries a request from the driver to an agent on the wss settings and its replies back, then stops cleanly', async () => {
  assert.equal(ready.ready, true);
  const settings = iniValues(readFileSync(ready.settings_files.wss, 'utf8'));
  assert.equal(settings.env_id, '42');
  const agent = await startAgentStandIn(settings);
  try {
    const { stdout } = await promisify(execFile)(process.execPath, [
      join(sandboxDir, 'driver', 'driver.js'), 'send', 'start_qte', '--state', ready.state_file, '--format', 'json', '--timeout', '20',
    ]);
    const events = stdout.trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(events.map((e) => e.event), ['sent', 'reply', 'reply']);
    assert.deepEqual(events.slice(1).map((e) => e.reply.options.progress), [true, false]);
    assert.ok(events.slice(1).every((e) => e.correlation_id === events[0].correlation_id));
  } finally {
    await agent.close();
  }

  const state = JSON.parse(readFileSync(ready.state_file, 'utf8'));
  sandbox.kill('SIGTERM');
  const [code] = await once(sandbox, 'exit');
  assert.equal(code, 0);
  assert.equal(await portAccepts(state.broker.direct_url), false, 'broker still listening after the sandbox stopped');
  assert.equal(await portAccepts(state.front_door.http_url), false);
});
