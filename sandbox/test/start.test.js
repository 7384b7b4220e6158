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
import { decode, encode } from '@msgpack/msgpack';
import { Client } from '@stomp/stompjs';
import { WebSocket } from 'ws';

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
  const token = await fetch(settings.token_url, {
    method: 'POST',
    body: new URLSearchParams({ client_id: settings.qte_client_id, client_secret: settings.qte_client_secret, grant_type: 'client_credentials', scope: 'openid' }),
  }).then((r) => r.json());
  const ca = settings.certificate.replaceAll('\\n', '\n');
  const brokerUrl = `${settings.host_url.replace(/^https/, 'wss')}/mq/vedrive`;
  const client = new Client({
    webSocketFactory: () => new WebSocket(brokerUrl, ['v12.stomp'], { ca }),
    connectHeaders: { host: '/', login: `agent.${settings.env_id}`, passcode: token.access_token },
    forceBinaryWSFrames: true,
    reconnectDelay: 0,
  });
  const connected = new Promise((resolve, reject) => {
    client.onConnect = resolve;
    client.onStompError = (frame) => reject(new Error(frame.headers.message));
  });
  client.activate();
  await connected;
  client.subscribe(`/amq/queue/agent.${settings.env_id}`, (message) => {
    message.ack();
    const request = decode(message.binaryBody);
    for (const progress of [true, false]) {
      client.publish({
        destination: message.headers['reply-to'],
        binaryBody: encode({ message_type: 'RESULT', request_id: request.request_id, response_id: 'r', options: { progress }, details: { output: request.procedure } }),
        headers: { 'correlation-id': message.headers['correlation-id'] },
      });
    }
  }, { ack: 'client-individual', id: '1' });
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
    await agent.deactivate();
  }

  const state = JSON.parse(readFileSync(ready.state_file, 'utf8'));
  sandbox.kill('SIGTERM');
  const [code] = await once(sandbox, 'exit');
  assert.equal(code, 0);
  assert.equal(await portAccepts(state.broker.direct_url), false, 'broker still listening after the sandbox stopped');
  assert.equal(await portAccepts(state.front_door.http_url), false);
});
