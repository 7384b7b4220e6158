// The identity server: the npm OAuth2 server mounted at Keycloak's realm paths, behind our token checks,
// with the admin routes beside it. One HTTP listener on loopback.
import { once } from 'node:events';
import { createServer } from 'node:http';
import express from 'express';
import { OAuth2Issuer, OAuth2Service } from 'oauth2-mock-server';
import { adminRoutes } from './admin-routes.js';
import { RealmState } from './realm-state.js';
import { generateSigningKey, loadSigningKey, publicKeyPem } from './signing-key.js';
import { installTokenHooks, tokenChecks } from './token-endpoint.js';

const OIDC = '/protocol/openid-connect';
const KEYCLOAK_ENDPOINTS = {
  wellKnownDocument: '/.well-known/openid-configuration',
  token: `${OIDC}/token`,
  jwks: `${OIDC}/certs`,
  authorize: `${OIDC}/auth`,
  userinfo: `${OIDC}/userinfo`,
  revoke: `${OIDC}/revoke`,
  endSession: `${OIDC}/logout`,
  introspect: `${OIDC}/token/introspect`,
};

function buildApp(config, state, service, signingKeyPem, rotateKey) {
  const realmPath = `${config.base_path}/realms/${config.realm}`;
  const app = express();
  app.disable('x-powered-by');
  app.use('/_sandbox', adminRoutes(state, signingKeyPem, rotateKey));
  app.post(`${realmPath}${KEYCLOAK_ENDPOINTS.token}`, express.urlencoded({ extended: false }), tokenChecks(state));
  app.get(`${realmPath}${KEYCLOAK_ENDPOINTS.jwks}`, (_req, _res, next) => {
    state.recordCertsRequest();
    next();
  });
  app.use(realmPath, service.requestHandler);
  app.use(`${config.base_path}/realms/:realm`, (_req, res) => {
    res.status(404).json({ error: 'Realm does not exist' });
  });
  return app;
}

/**
 * Starts the identity server on host:port (port 0 picks a free one) and resolves to
 * { port, realmUrl, tokenUrl, certsUrl, keyId, publicKeyPem, state, close() }.
 */
export async function startIdentityServer(config, { host = '127.0.0.1', port = 0 } = {}) {
  const state = new RealmState(config);
  const jwk = await loadSigningKey(config);
  const signingKeyPem = publicKeyPem(jwk);
  const issuer = new OAuth2Issuer();
  await issuer.keys.add(jwk);
  const service = new OAuth2Service(issuer, KEYCLOAK_ENDPOINTS);
  installTokenHooks(service, state);

  // Keycloak-style rotation: the new key is published beside the old one, and both sign (in turn).
  let rotations = 0;
  const rotateKey = async () => {
    rotations += 1;
    return (await issuer.keys.add(await generateSigningKey(`${jwk.kid}-rotated-${rotations}`))).kid;
  };
  const server = createServer(buildApp(config, state, service, signingKeyPem, rotateKey));
  server.listen(port, host);
  await once(server, 'listening');
  const boundPort = server.address().port;
  const realmUrl = `http://${host}:${boundPort}${config.base_path}/realms/${config.realm}`;
  // Keycloak's issuer is the realm URL; tokens are only signed after this is set.
  issuer.url = realmUrl;

  return {
    port: boundPort,
    realmUrl,
    tokenUrl: `${realmUrl}${KEYCLOAK_ENDPOINTS.token}`,
    certsUrl: `${realmUrl}${KEYCLOAK_ENDPOINTS.jwks}`,
    keyId: jwk.kid,
    publicKeyPem: signingKeyPem,
    state,
    async close() {
      const closed = once(server, 'close');
      server.close();
      server.closeAllConnections();
      await closed;
    },
  };
}
