// Settings of the identity server: realm, paths, signing key, clients and users.
// A config file holds any subset of these keys; what it leaves out gets the defaults below. Client secrets
// and user passwords left out are generated per start, so no credential is built into the sandbox.
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';

// Keycloak's own defaults: access tokens live 5 minutes, an idle session (and its refresh token) 30.
const DEFAULT_ACCESS_TOKEN_LIFETIME = 300;
const DEFAULT_REFRESH_TOKEN_LIFETIME = 1800;

// What the broker's OAuth2 backend needs to let an agent read its own queue and answer through the
// default exchange; a server-side client may do anything.
const AGENT_SCOPE = 'rabbitmq.read:*/agent.* rabbitmq.write:*/amq.default';
export const SERVER_SCOPE = 'rabbitmq.configure:*/* rabbitmq.read:*/* rabbitmq.write:*/*';

export const AGENT_CLIENT_ID = 'zat-run-agent';
export const SERVER_CLIENT_ID = 'zat-sandbox-server';

const DEFAULTS = {
  base_path: '/auth',
  realm: 'zat',
  key_id: 'sandbox-signing-key',
  // When set, the signing key is kept in this file (created on first start) so that a broker configured
  // with its public key keeps accepting tokens across restarts of the identity server.
  signing_key_file: null,
  clients: [
    { client_id: AGENT_CLIENT_ID, service_account: true, scope: AGENT_SCOPE },
    { client_id: SERVER_CLIENT_ID, service_account: true, scope: SERVER_SCOPE },
    { client_id: 'admin-cli', public: true },
  ],
  users: [{ username: 'sandbox-user' }],
};

const CLIENT_DEFAULTS = {
  public: false,
  service_account: false,
  audience: ['rabbitmq', 'zat'],
  scope: '',
  access_token_lifetime: DEFAULT_ACCESS_TOKEN_LIFETIME,
  refresh_token_lifetime: DEFAULT_REFRESH_TOKEN_LIFETIME,
  // Keycloak gives no refresh token for the client-credentials grant unless the client asks for it.
  refresh_tokens_for_client_credentials: false,
};

function generatedSecret() {
  return randomBytes(24).toString('base64url');
}

function normaliseClient(client, index) {
  if (typeof client?.client_id !== 'string' || client.client_id === '') {
    throw new Error(`identity config: clients[${index}] needs a non-empty "client_id"`);
  }
  const merged = { ...CLIENT_DEFAULTS, ...client };
  if (!merged.public && typeof merged.secret !== 'string') merged.secret = generatedSecret();
  if (merged.public) delete merged.secret;
  merged.audience = [].concat(merged.audience);
  return merged;
}

function normaliseUser(user, index) {
  if (typeof user?.username !== 'string' || user.username === '') {
    throw new Error(`identity config: users[${index}] needs a non-empty "username"`);
  }
  return { password: generatedSecret(), ...user };
}

export function buildConfig(overrides = {}) {
  const config = { ...DEFAULTS, ...overrides };
  if (!config.base_path.startsWith('/') && config.base_path !== '') {
    throw new Error(`identity config: "base_path" must start with "/", got "${config.base_path}"`);
  }
  config.base_path = config.base_path.replace(/\/+$/, '');
  config.clients = config.clients.map(normaliseClient);
  config.users = config.users.map(normaliseUser);
  return config;
}

export async function loadConfig(file) {
  if (!file) return buildConfig();
  let parsed;
  try {
    parsed = JSON.parse(await readFile(file, 'utf8'));
  } catch (error) {
    throw new Error(`identity config: cannot read ${file}: ${error.message}`, { cause: error });
  }
  return buildConfig(parsed);
}
