#!/usr/bin/env node
// Standalone sandbox asset server (the asset-manager REST API and file store), for tests and benchmarks.
//
//   node sandbox/asset-store/server.js --realm-url URL --data-dir DIR [--port 0] [--host 127.0.0.1]
//                                      [--administrator NAME]... [--exit-on-stdin-close]
//
// --realm-url is the identity realm whose bearer tokens the API accepts (the identity server's
// "realm_url"); file downloads need no token. --administrator names a user (token "preferred_username")
// who may archive, unarchive and delete assets; without one, the realm's server-side service account. DIR receives the asset files. Prints one JSON ready line
// {"ready":true,"port":N} and runs until SIGTERM or SIGINT (or its standard input closes, with
// --exit-on-stdin-close). Test controls under /_sandbox/asset-store: POST assets (add an asset with its
// versions), POST/DELETE faults, GET counters, POST counters/reset.
import { once } from 'node:events';
import { createServer } from 'node:http';
import { parseArgs } from 'node:util';
import express from 'express';
import { createTokenVerifier } from '../front-door/token-verifier.js';
import { createAssetStore } from './asset-store.js';

async function main() {
  const { values } = parseArgs({
    options: {
      'realm-url': { type: 'string' },
      'data-dir': { type: 'string' },
      port: { type: 'string', default: '0' },
      host: { type: 'string', default: '127.0.0.1' },
      administrator: { type: 'string', multiple: true },
      'exit-on-stdin-close': { type: 'boolean', default: false },
    },
  });
  if (!values['realm-url']) throw new Error('--realm-url is required');
  if (!values['data-dir']) throw new Error('--data-dir is required');
  const port = Number(values.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`--port: not a port: ${values.port}`);

  const assetStore = createAssetStore({
    dataDir: values['data-dir'],
    verifyAuthorization: createTokenVerifier({ realmUrl: values['realm-url'] }),
    ...(values.administrator ? { administrators: values.administrator } : {}),
  });
  const app = express();
  app.disable('x-powered-by');
  app.use(assetStore.routes);
  app.use('/_sandbox', assetStore.adminRoutes);
  const server = createServer(app);
  server.listen(port, values.host);
  await once(server, 'listening');

  const stop = () => {
    server.close();
    server.closeAllConnections();
    process.exit(0);
  };
  process.once('SIGTERM', stop);
  process.once('SIGINT', stop);
  if (values['exit-on-stdin-close']) process.stdin.on('end', stop).resume();
  process.stdout.write(`${JSON.stringify({ ready: true, port: server.address().port })}\n`);
}

main().catch((error) => {
  process.stderr.write(`asset store: ${error.message}\n`);
  process.exit(1);
});
