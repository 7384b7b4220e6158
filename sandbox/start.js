#!/usr/bin/env node
// Runs the sandbox ZAT server on this machine: identity server, private RabbitMQ broker, front door (with the
// asset store).
//
//   node sandbox/start.js [--state-dir DIR] [--port N] [--tls-port N] [--agent-id ID] [--env-name NAME]
//                         [--broker-nodes N] [--json]
//
// --broker-nodes N (default 1) runs the broker as a cluster of N RabbitMQ nodes on this machine, with the
// agents' queues as quorum queues; the front door spreads broker connections over the nodes that run, and
// /_sandbox/broker on the front door lists the nodes and stops, kills or restarts one (see
// front-door/broker-admin-routes.js). A cluster starts afresh each time; a single node keeps its data.
// DIR (default sandbox/.run) receives the CA, the signing key, the broker's files, the asset store's files
// (DIR/assets, empty at start; sandbox/demo/seed-assets.js adds the demo's suites), the state file read by
// the driver (sandbox.json) and the agent's settings files agent-ws.ini and agent-wss.ini. The front door
// listens on --port and --tls-port (default: free ports). Once everything runs it prints what runs where
// (with --json instead: one JSON line {"ready":true,"state_file":...,"settings_files":{"ws":...,"wss":...}})
// and keeps running until SIGINT or SIGTERM, then stops everything it started.
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';
import { DEFAULT_STATE_DIR, writeState } from './driver/sandbox-state.js';
import { sandboxSettings } from './driver/settings-file.js';
import { startBroker } from './broker-launcher.js';
import { AGENT_CLIENT_ID, SERVER_CLIENT_ID, SERVER_SCOPE, buildConfig } from './identity/config.js';
import { startIdentityServer } from './identity/identity-server.js';
import { startFrontDoor } from './front-door/front-door.js';

const here = fileURLToPath(new URL('.', import.meta.url));

function portOption(name, text) {
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`--${name}: not a port: ${text}`);
  return port;
}

function options() {
  const { values } = parseArgs({
    options: {
      'state-dir': { type: 'string', default: DEFAULT_STATE_DIR },
      port: { type: 'string', default: '0' },
      'tls-port': { type: 'string', default: '0' },
      'agent-id': { type: 'string', default: '7' },
      'env-name': { type: 'string', default: 'sandbox' },
      'broker-nodes': { type: 'string', default: '1' },
      'broker-latency-ms': { type: 'string', default: '0' },
      json: { type: 'boolean', default: false },
    },
  });
  if (!/^[0-9]+$/.test(values['agent-id'])) throw new Error(`--agent-id must be a whole number, got "${values['agent-id']}"`);
  const brokerNodes = Number(values['broker-nodes']);
  if (!Number.isInteger(brokerNodes) || brokerNodes < 1) {
    throw new Error(`--broker-nodes must be a whole number from 1, got "${values['broker-nodes']}"`);
  }
  const brokerLatencyMs = Number(values['broker-latency-ms']);
  if (!Number.isFinite(brokerLatencyMs) || brokerLatencyMs < 0) {
    throw new Error(`--broker-latency-ms must be a number from 0, got "${values['broker-latency-ms']}"`);
  }
  return {
    stateDir: resolve(values['state-dir']),
    brokerLatencyMs,
    httpPort: portOption('port', values.port),
    tlsPort: portOption('tls-port', values['tls-port']),
    agentId: values['agent-id'],
    envName: values['env-name'],
    brokerNodes,
    json: values.json,
  };
}

// The agent's client may read its own queue only, and answer through the default exchange.
function identityConfig(stateDir, agentId) {
  const secret = () => randomBytes(24).toString('base64url');
  const agentScope = `rabbitmq.read:*/agent.${agentId} rabbitmq.write:*/amq.default`;
  return buildConfig({
    signing_key_file: join(stateDir, 'signing-key.json'),
    clients: [
      { client_id: AGENT_CLIENT_ID, secret: secret(), service_account: true, scope: agentScope },
      { client_id: SERVER_CLIENT_ID, secret: secret(), service_account: true, scope: SERVER_SCOPE },
    ],
    users: [],
  });
}

function clientCredentials(config, clientId) {
  const client = config.clients.find((c) => c.client_id === clientId);
  return { client_id: client.client_id, client_secret: client.secret };
}

function summary(state, files, stateFile) {
  const stateOption = stateFile === join(DEFAULT_STATE_DIR, 'sandbox.json') ? '' : ` --state ${stateFile}`;
  const driver = `node sandbox/driver/driver.js${stateOption}`;
  return [
    'ZAT sandbox running:',
    `  front door    ${state.front_door.http_url}  and  ${state.front_door.https_url}  (CA ${state.front_door.ca_file})`,
    `  broker        ${state.broker.ws_url} (through the front door), Web-STOMP on ${state.broker.direct_url}`,
    ...(state.broker.nodes.length > 1 ? [`                cluster of ${state.broker.nodes.map((n) => n.name).join(', ')} (quorum queues)`] : []),
    `  identity      ${state.identity.realm_url}`,
    `  agent queue   agent.${state.agent_id}`,
    `  settings      ${files.ws} (ws), ${files.wss} (wss with the CA)`,
    '',
    `Start the agent:  run_agent --ini-file ${files.ws}`,
    `Send requests:    ${driver} send start_qte          (stop_qte, execute_command --arg-file contents=FILE ...)`,
    `                  ${driver} session                 (one request per line: PROCEDURE [JSON-ARGUMENTS])`,
    `Agent errors:     curl ${state.front_door.http_url}/_sandbox/agent-errors`,
    `Demo suites:      node sandbox/demo/seed-assets.js${stateOption}   (prints the version ID for sync_suites ZEV)`,
    'Ctrl-C stops the sandbox.',
    '',
  ].join('\n');
}

// Things started so far, stopped in reverse order.
const running = [];

async function stopAll() {
  while (running.length) {
    const stop = running.pop();
    try {
      await stop();
    } catch (error) {
      process.stderr.write(`sandbox: while stopping: ${error.message}\n`);
    }
  }
}

async function start(opts) {
  const { stateDir } = opts;
  const tlsDir = join(stateDir, 'tls');
  await mkdir(stateDir, { recursive: true, mode: 0o700 });
  await promisify(execFile)(join(here, 'tls', 'make-ca'), [tlsDir]);

  const config = identityConfig(stateDir, opts.agentId);
  const identity = await startIdentityServer(config);
  running.push(() => identity.close());
  const publicKeyFile = join(stateDir, 'signing-key.pem');
  await writeFile(publicKeyFile, identity.publicKeyPem);

  const broker = await startBroker({
    dir: join(stateDir, opts.brokerNodes > 1 ? 'broker-cluster' : 'broker'),
    nodes: opts.brokerNodes,
    publicKeyFile,
    keyId: identity.keyId,
    queues: [`agent.${opts.agentId}`],
    // A cluster serves on while one node is down; a lone broker's end is the sandbox's.
    onLost: (node) => {
      if (opts.brokerNodes === 1) shutDown('the broker stopped on its own', 1);
      else process.stderr.write(`sandbox: broker node ${node.name} stopped on its own\n`);
    },
  });
  running.push(() => broker.stop());

  const frontDoor = await startFrontDoor({
    realmUrl: identity.realmUrl,
    assetDataDir: join(stateDir, 'assets'),
    brokerPorts: () => broker.webStompPorts(),
    broker,
    httpPort: opts.httpPort,
    tls: { certFile: join(tlsDir, 'sandbox-server.pem'), keyFile: join(tlsDir, 'sandbox-server.key'), port: opts.tlsPort },
    brokerLatencyMs: opts.brokerLatencyMs,
  });
  running.push(() => frontDoor.close());

  const state = {
    agent_id: opts.agentId,
    env_name: opts.envName,
    front_door: {
      http_url: `http://127.0.0.1:${frontDoor.httpPort}`,
      https_url: `https://127.0.0.1:${frontDoor.httpsPort}`,
      ca_file: join(tlsDir, 'sandbox-ca.pem'),
    },
    broker: {
      ws_url: `ws://127.0.0.1:${frontDoor.httpPort}/mq/vedrive`,
      wss_url: `wss://127.0.0.1:${frontDoor.httpsPort}/mq/vedrive`,
      direct_url: `ws://127.0.0.1:${broker.nodes[0].webStompPort}/mq/vedrive`,
      dir: broker.ctlDir,
      nodes: broker.nodes.map((node) => ({ name: node.name, direct_url: `ws://127.0.0.1:${node.webStompPort}/mq/vedrive` })),
      queue_type: broker.queueType,
    },
    identity: { realm_url: identity.realmUrl, token_url: identity.tokenUrl },
    agent_client: clientCredentials(config, AGENT_CLIENT_ID),
    server_client: clientCredentials(config, SERVER_CLIENT_ID),
  };

  const files = { ws: join(stateDir, 'agent-ws.ini'), wss: join(stateDir, 'agent-wss.ini') };
  const caPem = await readFile(state.front_door.ca_file, 'utf8');
  await writeFile(files.ws, sandboxSettings(state), { mode: 0o600 });
  await writeFile(files.wss, sandboxSettings(state, { tls: true, caPem }), { mode: 0o600 });
  const stateFile = join(stateDir, 'sandbox.json');
  await writeState(stateFile, { ...state, settings_files: files });
  running.push(() => rm(stateFile, { force: true }));

  process.stdout.write(
    opts.json ? `${JSON.stringify({ ready: true, state_file: stateFile, settings_files: files })}\n` : summary(state, files, stateFile),
  );
}

let stopping = false;
async function shutDown(reason, code) {
  if (stopping) return;
  stopping = true;
  process.stderr.write(`sandbox: ${reason}, stopping\n`);
  await stopAll();
  process.exit(code);
}

process.once('SIGINT', () => shutDown('interrupted', 0));
process.once('SIGTERM', () => shutDown('terminated', 0));

start(options()).catch((error) => shutDown(`failed to start: ${error.message}`, 1));
