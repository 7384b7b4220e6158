// What Keycloak checks at its token endpoint and the npm OAuth2 server does not: client authentication,
// user passwords, refresh tokens and their sessions, with Keycloak's status codes and error bodies. The
// checks run in front of the npm server's token handler; its signing hooks then shape the tokens and the
// answer like Keycloak's (audience, scopes, lifetimes, refresh tokens only where Keycloak gives them).
import { randomUUID } from 'node:crypto';
import basicAuth from 'basic-auth';

class TokenError extends Error {
  constructor(status, error, description) {
    super(description);
    this.status = status;
    this.body = { error, error_description: description };
  }
}

const invalidClient = () =>
  new TokenError(401, 'invalid_client', 'Invalid client or Invalid client credentials');

function authenticateClient(state, req) {
  const basic = basicAuth(req);
  const clientId = basic ? basic.name : req.body.client_id;
  const secret = basic ? basic.pass : req.body.client_secret;
  if (typeof clientId !== 'string' || clientId === '') {
    throw new TokenError(400, 'invalid_request', 'Missing form parameter: client_id');
  }
  const client = state.client(clientId);
  if (!client) throw invalidClient();
  if (!client.public && secret !== client.secret) throw invalidClient();
  return client;
}

function requestedOpenId(req) {
  return typeof req.body.scope === 'string' && req.body.scope.split(' ').includes('openid');
}

// The scope Keycloak reports: "openid" when asked for, then the client's own scopes.
function grantedScope(openId, client) {
  return [openId ? 'openid' : '', client.scope].filter(Boolean).join(' ');
}

function checkClientCredentials(state, req, client) {
  if (client.public) {
    throw new TokenError(401, 'unauthorized_client', 'Public client not allowed to retrieve service account');
  }
  if (!client.service_account) {
    throw new TokenError(401, 'unauthorized_client', 'Client not enabled to retrieve service account');
  }
  const scope = grantedScope(requestedOpenId(req), client);
  const session = client.refresh_tokens_for_client_credentials
    ? state.openSession({ clientId: client.client_id, username: null, scope })
    : null;
  return { client, user: null, session, scope };
}

function checkPassword(state, req, client) {
  const user = state.user(req.body.username);
  if (!user || req.body.password !== user.password) {
    throw new TokenError(401, 'invalid_grant', 'Invalid user credentials');
  }
  const scope = grantedScope(requestedOpenId(req), client);
  const session = state.openSession({ clientId: client.client_id, username: user.username, scope });
  return { client, user, session, scope };
}

function checkRefreshToken(state, req, client) {
  const token = req.body.refresh_token;
  if (typeof token !== 'string' || token === '') {
    throw new TokenError(400, 'invalid_request', 'Missing form parameter: refresh_token');
  }
  const { session, reason } = state.resolveRefreshToken(token, client.client_id);
  if (!session) throw new TokenError(400, 'invalid_grant', reason);
  const user = session.username === null ? null : state.user(session.username);
  return { client, user, session, scope: session.scope };
}

const GRANT_CHECKS = {
  client_credentials: checkClientCredentials,
  password: checkPassword,
  refresh_token: checkRefreshToken,
};

function checkGrant(state, req) {
  const grantType = req.body.grant_type;
  if (typeof grantType !== 'string' || grantType === '') {
    throw new TokenError(400, 'invalid_request', 'Missing form parameter: grant_type');
  }
  const check = GRANT_CHECKS[grantType];
  if (!check) throw new TokenError(400, 'unsupported_grant_type', 'Unsupported grant_type');
  return check(state, req, authenticateClient(state, req));
}

function sendScripted(res, scripted) {
  res.status(scripted.status);
  if (scripted.content_type) res.type(scripted.content_type);
  if (typeof scripted.body === 'string') res.send(scripted.body);
  else res.json(scripted.body ?? {});
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Express middleware for POST on the token path; on success the npm server's handler answers. A scripted
// entry may hold the answer back (delay_ms) and replace it (status, body, content_type).
export function tokenChecks(state) {
  return async (req, res, next) => {
    req.body ??= {};
    const clientId = basicAuth(req)?.name ?? req.body.client_id;
    res.on('finish', () =>
      state.recordTokenRequest({
        grantType: req.body.grant_type,
        clientId,
        fields: Object.entries(req.body),
        status: res.statusCode,
      }),
    );
    const scripted = state.takeScriptedResponse();
    if (scripted?.delay_ms) await sleep(scripted.delay_ms);
    if (scripted?.status !== undefined) {
      sendScripted(res, scripted);
      return;
    }
    try {
      req.grant = checkGrant(state, req);
    } catch (error) {
      if (!(error instanceof TokenError)) throw error;
      res.status(error.status).json(error.body);
      return;
    }
    next();
  };
}

function subjectOf(state, grant) {
  return grant.user
    ? state.subjectId('user', grant.user.username)
    : state.subjectId('service-account', grant.client.client_id);
}

function preferredUsername(grant) {
  return grant.user ? grant.user.username : `service-account-${grant.client.client_id}`;
}

// The npm server signs the access token first and, for grants other than client credentials, an ID
// token second; the signing hook tells them apart by that order.
function shapeToken(state, token, req) {
  const { grant } = req;
  req.signedTokens = (req.signedTokens ?? 0) + 1;
  const isAccessToken = req.signedTokens === 1;
  const { payload } = token;
  payload.exp = payload.iat + grant.client.access_token_lifetime;
  payload.jti = randomUUID();
  payload.sub = subjectOf(state, grant);
  payload.azp = grant.client.client_id;
  payload.preferred_username = preferredUsername(grant);
  if (grant.session) payload.sid = grant.session.id;
  if (isAccessToken) {
    payload.typ = 'Bearer';
    payload.aud = grant.client.audience;
    payload.scope = grant.scope;
    if (!grant.user) payload.client_id = grant.client.client_id;
  } else {
    payload.typ = 'ID';
    payload.aud = grant.client.client_id;
    delete payload.amr;
  }
}

function shapeResponse(state, response, req) {
  const { grant } = req;
  if (response.statusCode !== 200 || !grant) return;
  const { client, session, scope } = grant;
  const body = {
    access_token: response.body.access_token,
    expires_in: client.access_token_lifetime,
    refresh_expires_in: session ? client.refresh_token_lifetime : 0,
    token_type: 'Bearer',
  };
  if (session) body.refresh_token = state.issueRefreshToken(session, client.refresh_token_lifetime);
  if (scope.split(' ').includes('openid') && response.body.id_token) body.id_token = response.body.id_token;
  body['not-before-policy'] = 0;
  if (session) body.session_state = session.id;
  body.scope = scope;
  response.body = body;
}

export function installTokenHooks(service, state) {
  service.on('beforeTokenSigning', (token, req) => shapeToken(state, token, req));
  service.on('beforeResponse', (response, req) => shapeResponse(state, response, req));
}
