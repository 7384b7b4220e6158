// Everything the identity server remembers about one realm at run time: clients (with per-test
// overrides), users, sessions and their refresh tokens, request counters, scripted answers and a short
// log of token requests. Tests change it through the admin routes; reset() returns to the config.
import { randomBytes, randomUUID } from 'node:crypto';

const REQUEST_LOG_LIMIT = 200;

// Client settings a test may change for a while.
const ADJUSTABLE_CLIENT_KEYS = [
  'access_token_lifetime',
  'refresh_token_lifetime',
  'refresh_tokens_for_client_credentials',
  'secret',
  'scope',
  'audience',
];

function emptyCounters() {
  return { token_requests: 0, token_failures: 0, by_grant: {}, by_client: {}, certs_requests: 0 };
}

function nowSeconds() {
  return Math.floor(Date.now() / 1000);
}

export class RealmState {
  #config;
  #clientOverrides = new Map();
  #subjects = new Map();
  #sessions = new Map();
  #refreshTokens = new Map();
  #scriptedResponses = [];
  #requestLog = [];

  constructor(config) {
    this.#config = config;
    this.counters = emptyCounters();
  }

  client(clientId) {
    const base = this.#config.clients.find((c) => c.client_id === clientId);
    return base && { ...base, ...this.#clientOverrides.get(clientId) };
  }

  user(username) {
    return this.#config.users.find((u) => u.username === username);
  }

  // Keycloak names every subject with a stable UUID: users, and the service-account user of a client.
  subjectId(kind, name) {
    const key = `${kind}:${name}`;
    if (!this.#subjects.has(key)) this.#subjects.set(key, randomUUID());
    return this.#subjects.get(key);
  }

  adjustClient(clientId, changes) {
    if (!this.client(clientId)) throw new Error(`unknown client "${clientId}"`);
    const unknown = Object.keys(changes).filter((k) => !ADJUSTABLE_CLIENT_KEYS.includes(k));
    if (unknown.length) throw new Error(`not adjustable: ${unknown.join(', ')}`);
    this.#clientOverrides.set(clientId, { ...this.#clientOverrides.get(clientId), ...changes });
    return this.client(clientId);
  }

  openSession({ clientId, username, scope }) {
    const session = { id: randomUUID(), client_id: clientId, username, scope, active: true };
    this.#sessions.set(session.id, session);
    return session;
  }

  issueRefreshToken(session, lifetime) {
    const token = randomBytes(32).toString('base64url');
    this.#refreshTokens.set(token, { session_id: session.id, expires_at: nowSeconds() + lifetime });
    return token;
  }

  // The session a refresh token belongs to, or the reason Keycloak would give for refusing it.
  resolveRefreshToken(token, clientId) {
    const entry = this.#refreshTokens.get(token);
    if (!entry) return { reason: 'Invalid refresh token' };
    const session = this.#sessions.get(entry.session_id);
    if (session.client_id !== clientId) {
      return { reason: "Invalid refresh token. Token client and authorized client don't match" };
    }
    if (entry.expires_at <= nowSeconds()) return { reason: 'Token is not active' };
    if (!session.active) return { reason: 'Session not active' };
    return { session };
  }

  // Ends the sessions of a client and/or user (all of them when neither is given).
  revokeSessions({ client_id: clientId, username } = {}) {
    let revoked = 0;
    for (const session of this.#sessions.values()) {
      if (!session.active) continue;
      if (clientId !== undefined && session.client_id !== clientId) continue;
      if (username !== undefined && session.username !== username) continue;
      session.active = false;
      revoked += 1;
    }
    return revoked;
  }

  // Answers that the next token requests get instead of the real one (status, body, content type).
  scriptResponses(response, count = 1) {
    for (let i = 0; i < count; i += 1) this.#scriptedResponses.push(response);
  }

  takeScriptedResponse() {
    return this.#scriptedResponses.shift();
  }

  recordTokenRequest({ grantType, clientId, fields, status }) {
    const c = this.counters;
    c.token_requests += 1;
    if (status >= 400) c.token_failures += 1;
    const grantKey = grantType ?? '(none)';
    c.by_grant[grantKey] = (c.by_grant[grantKey] ?? 0) + 1;
    if (clientId) c.by_client[clientId] = (c.by_client[clientId] ?? 0) + 1;
    this.#requestLog.push({ grant_type: grantType, client_id: clientId, fields, status });
    if (this.#requestLog.length > REQUEST_LOG_LIMIT) this.#requestLog.shift();
  }

  recordCertsRequest() {
    this.counters.certs_requests += 1;
  }

  get requestLog() {
    return this.#requestLog;
  }

  resetCounters() {
    this.counters = emptyCounters();
    this.#requestLog = [];
  }

  reset() {
    this.resetCounters();
    this.#clientOverrides.clear();
    this.#sessions.clear();
    this.#refreshTokens.clear();
    this.#scriptedResponses = [];
  }
}
