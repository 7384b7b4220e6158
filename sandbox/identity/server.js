#!/usr/bin/env node
// Standalone identity server: a stand-in for the ZAT server's Keycloak realm, for tests and the sandbox.
//
//   node sandbox/identity/server.js --port 0 [--host 127.0.0.1] [--config FILE] [--public-key-out FILE]
//
// Prints one JSON line on standard output once it accepts requests, e.g.
//   {"ready":true,"port":40123,"realm_url":"http://127.0.0.1:40123/auth/realms/zat",
//    "token_url":".../protocol/openid-connect/token","certs_url":".../protocol/openid-connect/certs",
//    "key_id":"sandbox-signing-key","public_key_file":null,
//    "clients":{"zat-run-agent":"<secret>","admin-cli":null},"users":{"sandbox-user":"<password>"}}
// and then nothing more on standard output; it runs until SIGTERM or SIGINT, or until its standard input
// closes when started with --exit-on-stdin-close (so a test fixture that dies takes it along).
//
// --config FILE is JSON with any of: base_path ("/auth"), realm ("zat"), key_id, signing_key_file,
// clients [{client_id, secret, public, service_account, audience, scope, access_token_lifetime,
// refresh_token_lifetime, refresh_tokens_for_client_credentials}], users [{username, password}].
// Secrets and passwords left out are generated; the ready line reports them to the process that started
// the server. --public-key-out writes the signing key's public half as PEM (for the broker's OAuth2
// backend, with key_id as its key name).
//
// Test controls (JSON) under /_sandbox: GET counters, POST counters/reset, POST reset, GET token-requests,
// PATCH clients/{client_id}, POST sessions/revoke, POST token-responses (scripted or delayed answers),
// POST keys/rotate (a second signing key, published and used in turn with the first), GET public-key.pem.
import { writeFile } from 'node:fs/promises';
import { parseArgs } from 'node:util';
import { loadConfig } from './config.js';
import { startIdentityServer } from './identity-server.js';

function credentialsOf(config) {
  return {
    clients: Object.fromEntries(config.clients.map((c) => [c.client_id, c.secret ?? null])),
    users: Object.fromEntries(config.users.map((u) => [u.username, u.password])),
  };
}

async function main() {
  const { values } = parseArgs({
    options: {
      port: { type: 'string', default: '0' },
      host: { type: 'string', default: '127.0.0.1' },
      config: { type: 'string' },
      'public-key-out': { type: 'string' },
      'exit-on-stdin-close': { type: 'boolean', default: false },
    },
  });
  const port = Number(values.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`--port: not a port: ${values.port}`);

  const config = await loadConfig(values.config);
  const server = await startIdentityServer(config, { host: values.host, port });
  const keyFile = values['public-key-out'] ?? null;
  if (keyFile) await writeFile(keyFile, server.publicKeyPem);

  const stop = () => server.close().then(() => process.exit(0));
  process.once('SIGTERM', stop);
  process.once('SIGINT', stop);
  if (values['exit-on-stdin-close']) {
    process.stdin.on('end', stop).resume();
  }

  process.stdout.write(
    `${JSON.stringify({
      ready: true,
      port: server.port,
      realm_url: server.realmUrl,
      token_url: server.tokenUrl,
      certs_url: server.certsUrl,
      key_id: server.keyId,
      public_key_file: keyFile,
      ...credentialsOf(config),
    })}\n`,
  );
}

main().catch((error) => {
  process.stderr.write(`identity server: ${error.message}\n`);
  process.exit(1);
});
