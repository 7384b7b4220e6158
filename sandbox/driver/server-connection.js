// The running sandbox's server on the broker: a broker client that logs in as the sandbox's server client,
// with a fresh token for every connection.
import { BrokerClient } from '../broker-client/broker-client.js';
import { fetchClientToken } from '../broker-client/client-token.js';

// state: the sandbox state (sandbox-state.js); url: one of its broker addresses; the other options go to
// the BrokerClient as they are.
export function serverConnection(state, { url = state.broker.ws_url, ...options } = {}) {
  const credentials = {
    tokenUrl: state.identity.token_url,
    clientId: state.server_client.client_id,
    clientSecret: state.server_client.client_secret,
  };
  return new BrokerClient({ url, login: credentials.clientId, passcode: () => fetchClientToken(credentials), ...options });
}
