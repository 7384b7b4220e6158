#!/usr/bin/env node
// Standalone front door of the sandbox ZAT server (sandbox/start.js runs it in-process instead).
//
//   node sandbox/front-door/server.js --realm-url URL [--broker-port N] [--port 0] [--tls-dir DIR]
//                                     [--tls-port 0] [--exit-on-stdin-close]
//
// --realm-url is the identity realm whose tokens are accepted (the identity server's "realm_url").
// --tls-dir is a folder made by sandbox/tls/make-ca (sandbox-server.pem/.key); it adds the HTTPS listener.
// Prints one JSON ready line {"ready":true,"http_port":N,"https_port":N|null} and runs until SIGTERM or
// SIGINT. Routes: PUT /ai/agents/{id}/error, WebSocket upgrades on /mq/vedrive (to the broker's
// Web-STOMP port), and the test controls GET/DELETE /_sandbox/agent-errors.
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { startFrontDoor } from './front-door.js';

function portOption(name, text) {
  const port = Number(text);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`--${name}: not a port: ${text}`);
  return port;
}

async function main() {
  const { values } = parseArgs({
    options: {
      'realm-url': { type: 'string' },
      'broker-port': { type: 'string' },
      port: { type: 'string', default: '0' },
      'tls-dir': { type: 'string' },
      'tls-port': { type: 'string', default: '0' },
      'exit-on-stdin-close': { type: 'boolean', default: false },
    },
  });
  if (!values['realm-url']) throw new Error('--realm-url is required');
  const tlsDir = values['tls-dir'];
  const brokerPorts = values['broker-port'] ? [portOption('broker-port', values['broker-port'])] : [];
  const frontDoor = await startFrontDoor({
    realmUrl: values['realm-url'],
    brokerPorts: () => brokerPorts,
    httpPort: portOption('port', values.port),
    tls: tlsDir && {
      certFile: join(tlsDir, 'sandbox-server.pem'),
      keyFile: join(tlsDir, 'sandbox-server.key'),
      port: portOption('tls-port', values['tls-port']),
    },
  });
  const stop = () => frontDoor.close().then(() => process.exit(0));
  process.once('SIGTERM', stop);
  process.once('SIGINT', stop);
  if (values['exit-on-stdin-close']) process.stdin.on('end', stop).resume();
  process.stdout.write(
    `${JSON.stringify({ ready: true, http_port: frontDoor.httpPort, https_port: frontDoor.httpsPort })}\n`,
  );
}

main().catch((error) => {
  process.stderr.write(`front door: ${error.message}\n`);
  process.exit(1);
});
