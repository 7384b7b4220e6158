import assert from 'node:assert/strict';
import { createPublicKey, verify } from 'node:crypto';
import { after, before, beforeEach, describe, it } from 'node:test';
import { createRemoteJWKSet, decodeProtectedHeader, jwtVerify } from 'jose';
import { buildConfig } from '../identity/config.js';
import { startIdentityServer } from '../identity/identity-server.js';

const config = buildConfig({
  clients: [
    { client_id: 'agent', secret: 'agent-secret', service_account: true, scope: 'rabbitmq.read:*/agent.*' },
    { client_id: 'no-service-account', secret: 's3' },
    { client_id: 'web', public: true },
    { client_id: 'other-web', public: true },
  ],
  users: [{ username: 'ada', password: 'pw' }],
});

let idp;
before(async () => {
  idp = await startIdentityServer(config);
});
after(() => idp.close());
beforeEach(() => fetch(`http://127.0.0.1:${idp.port}/_sandbox/reset`, { method: 'POST' }));

async function token(fields, headers = {}) {
  const res = await fetch(idp.tokenUrl, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', ...headers },
    body: new URLSearchParams(fields),
  });
  return { status: res.status, body: await res.json() };
}

async function admin(method, path, body) {
  const res = await fetch(`http://127.0.0.1:${idp.port}/_sandbox${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body && JSON.stringify(body),
  });
  return res.status === 204 ? null : res.json();
}

const agentGrant = { client_id: 'agent', client_secret: 'agent-secret', grant_type: 'client_credentials', scope: 'openid' };
const passwordGrant = { username: 'ada', password: 'pw', client_id: 'web', grant_type: 'password', scope: 'openid' };

describe('token endpoint refusals carry Keycloak status and error body', () => {
  const cases = [
    ['wrong client secret', { ...agentGrant, client_secret: 'nope' }, 401, 'invalid_client', 'Invalid client or Invalid client credentials'],
    ['unknown client', { ...agentGrant, client_id: 'ghost' }, 401, 'invalid_client', 'Invalid client or Invalid client credentials'],
    ['missing grant type', { client_id: 'agent', client_secret: 'agent-secret' }, 400, 'invalid_request', 'Missing form parameter: grant_type'],
    ['unsupported grant', { ...agentGrant, grant_type: 'urn:ietf:params:oauth:grant-type:device_code' }, 400, 'unsupported_grant_type', 'Unsupported grant_type'],
    ['client without service account', { ...agentGrant, client_id: 'no-service-account', client_secret: 's3' }, 401, 'unauthorized_client', 'Client not enabled to retrieve service account'],
    ['public client asking for client credentials', { ...agentGrant, client_id: 'web' }, 401, 'unauthorized_client', 'Public client not allowed to retrieve service account'],
    ['wrong password', { ...passwordGrant, password: 'PW' }, 401, 'invalid_grant', 'Invalid user credentials'],
    ['unknown user', { ...passwordGrant, username: 'bob' }, 401, 'invalid_grant', 'Invalid user credentials'],
    ['unknown refresh token', { client_id: 'web', grant_type: 'refresh_token', refresh_token: 'forged' }, 400, 'invalid_grant', 'Invalid refresh token'],
  ];
  for (const [name, fields, status, error, description] of cases) {
    it(name, async () => {
      assert.deepEqual(await token(fields), { status, body: { error, error_description: description } });
    });
  }

  it('accepts the client secret in a basic authorization header', async () => {
    const basic = Buffer.from('agent:agent-secret').toString('base64');
    const { status } = await token({ grant_type: 'client_credentials' }, { authorization: `Basic ${basic}` });
    assert.equal(status, 200);
  });
});

describe('client-credentials tokens', () => {
  it('answer like Keycloak: no refresh token, the client lifetime, openid plus the client scopes', async () => {
    const { status, body } = await token(agentGrant);
    assert.equal(status, 200);
    assert.deepEqual(Object.keys(body), ['access_token', 'expires_in', 'refresh_expires_in', 'token_type', 'not-before-policy', 'scope']);
    assert.equal(body.expires_in, 300);
    assert.equal(body.scope, 'openid rabbitmq.read:*/agent.*');
  });

  it('verify against the published keys and carry what the broker needs', async () => {
    const { body } = await token(agentGrant);
    const certs = await (await fetch(idp.certsUrl)).json();
    assert.equal(certs.keys[0].use, 'sig');
    assert.equal(certs.keys[0].d, undefined, 'private key material published');
    const { payload } = await jwtVerify(body.access_token, createRemoteJWKSet(new URL(idp.certsUrl)), {
      issuer: idp.realmUrl,
      audience: 'rabbitmq',
    });
    assert.deepEqual(payload.aud, ['rabbitmq', 'zat']);
    assert.equal(payload.azp, 'agent');
    assert.equal(payload.scope, body.scope);
    assert.equal(payload.exp - payload.iat, 300);
    assert.equal(decodeProtectedHeader(body.access_token).kid, idp.keyId);
  });

  it('verify with the exported PEM key (what the broker is given)', async () => {
    const { body } = await token(agentGrant);
    const pem = await (await fetch(`http://127.0.0.1:${idp.port}/_sandbox/public-key.pem`)).text();
    assert.equal(pem, idp.publicKeyPem);
    const [header, payload, signature] = body.access_token.split('.');
    const ok = verify('RSA-SHA256', Buffer.from(`${header}.${payload}`), createPublicKey(pem), Buffer.from(signature, 'base64url'));
    assert.ok(ok);
  });

  it('follow per-test lifetimes and can be given refresh tokens', async () => {
    await admin('PATCH', '/clients/agent', { access_token_lifetime: 7, refresh_tokens_for_client_credentials: true });
    const { body } = await token(agentGrant);
    assert.equal(body.expires_in, 7);
    assert.equal(typeof body.refresh_token, 'string');
    const refreshed = await token({ client_id: 'agent', client_secret: 'agent-secret', grant_type: 'refresh_token', refresh_token: body.refresh_token });
    assert.equal(refreshed.status, 200);
    await admin('POST', '/reset');
    assert.equal((await token(agentGrant)).body.expires_in, 300);
  });
});

describe('password grant and refresh tokens', () => {
  it('give an ID token and a refresh token that works until the session ends', async () => {
    const first = await token(passwordGrant);
    assert.equal(first.status, 200);
    assert.equal(typeof first.body.id_token, 'string');
    const refresh = { client_id: 'web', grant_type: 'refresh_token', refresh_token: first.body.refresh_token };
    const second = await token(refresh);
    assert.equal(second.status, 200);
    assert.notEqual(second.body.access_token, first.body.access_token);

    assert.deepEqual(await admin('POST', '/sessions/revoke', { username: 'ada' }), { revoked: 1 });
    assert.deepEqual(await token(refresh), {
      status: 400,
      body: { error: 'invalid_grant', error_description: 'Session not active' },
    });
  });

  it('refuse an expired refresh token and one presented by another client', async () => {
    await admin('PATCH', '/clients/web', { refresh_token_lifetime: 0 });
    const { body } = await token(passwordGrant);
    const expired = await token({ client_id: 'web', grant_type: 'refresh_token', refresh_token: body.refresh_token });
    assert.deepEqual(expired.body, { error: 'invalid_grant', error_description: 'Token is not active' });
    const foreign = await token({ client_id: 'other-web', grant_type: 'refresh_token', refresh_token: body.refresh_token });
    assert.equal(foreign.body.error_description, "Invalid refresh token. Token client and authorized client don't match");
  });
});

describe('test controls', () => {
  it('count requests per grant and client, and log the form fields in the order sent', async () => {
    await token(agentGrant);
    await token({ ...agentGrant, client_secret: 'nope' });
    await fetch(idp.certsUrl);
    const counters = await admin('GET', '/counters');
    assert.deepEqual(counters, {
      token_requests: 2,
      token_failures: 1,
      by_grant: { client_credentials: 2 },
      by_client: { agent: 2 },
      certs_requests: 1,
    });
    const [logged] = await admin('GET', '/token-requests');
    assert.deepEqual(logged.fields.map(([k]) => k), ['client_id', 'client_secret', 'grant_type', 'scope']);
    await admin('POST', '/counters/reset');
    assert.equal((await admin('GET', '/counters')).token_requests, 0);
  });

  it('script the next answers of the token endpoint', async () => {
    await admin('POST', '/token-responses', { status: 503, body: 'down for maintenance', content_type: 'text/plain', count: 2 });
    for (let i = 0; i < 2; i += 1) {
      const res = await fetch(idp.tokenUrl, { method: 'POST', body: new URLSearchParams(agentGrant) });
      assert.equal(res.status, 503);
      assert.equal(await res.text(), 'down for maintenance');
    }
    assert.equal((await token(agentGrant)).status, 200);
  });

  it('hold real answers back for slow-server tests and refuse scripts without status or delay', async () => {
    await admin('POST', '/token-responses', { delay_ms: 300 });
    const started = Date.now();
    assert.equal((await token(agentGrant)).status, 200);
    assert.ok(Date.now() - started >= 300);
    const refused = await fetch(`http://127.0.0.1:${idp.port}/_sandbox/token-responses`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ body: 'x' }),
    });
    assert.equal(refused.status, 400);
  });

  it('answer an unknown realm like Keycloak', async () => {
    const res = await fetch(idp.tokenUrl.replace('/realms/zat/', '/realms/nowhere/'), { method: 'POST' });
    assert.deepEqual({ status: res.status, body: await res.json() }, { status: 404, body: { error: 'Realm does not exist' } });
  });
});
