#!/usr/bin/env node
// The yardstick of the round-trip benchmark: an agent written with stompjs that answers every request on its
// queue as run_agent does (acknowledge, then one final RESULT sent with a receipt, one request at a time).
//
//   node echo_agent.js --state FILE --agent-id ID
//
// Logs in with the sandbox server client's credentials (it may read any queue), declares agent.ID, prints
// {"ready":true} once subscribed and runs until SIGTERM or SIGINT.
import { randomUUID } from 'node:crypto';
import { createRequire } from 'node:module';
import { parseArgs } from 'node:util';
import { BrokerSession } from '../../sandbox/driver/broker-session.js';
import { readState } from '../../sandbox/driver/sandbox-state.js';

// The packages come with the sandbox.
const require = createRequire(new URL('../../sandbox/package.json', import.meta.url));
const { decode, encode } = require('@msgpack/msgpack');
const { Client } = require('@stomp/stompjs');
const { WebSocket } = require('ws');

const { values } = parseArgs({ options: { state: { type: 'string' }, 'agent-id': { type: 'string' } } });
const state = await readState(values.state);
const agentId = values['agent-id'];
const credentials = {
  tokenUrl: state.identity.token_url,
  clientId: state.server_client.client_id,
  clientSecret: state.server_client.client_secret,
};

const declarer = new BrokerSession({ brokerUrl: state.broker.ws_url, credentials, onReply: () => {} });
await declarer.connect();
await declarer.declareAgentQueue(agentId, state.broker.queue_type);
await declarer.close();

const token = await fetch(credentials.tokenUrl, {
  method: 'POST',
  body: new URLSearchParams({ client_id: credentials.clientId, client_secret: credentials.clientSecret, grant_type: 'client_credentials' }),
}).then((r) => r.json());

const client = new Client({
  webSocketFactory: () => new WebSocket(state.broker.ws_url, ['v12.stomp']),
  connectHeaders: { host: '/', login: credentials.clientId, passcode: token.access_token },
  forceBinaryWSFrames: true,
  heartbeatIncoming: 10000,
  heartbeatOutgoing: 10000,
  reconnectDelay: 0,
});

// Requests are answered strictly in order, each reply confirmed by the broker before the next request.
let queue = Promise.resolve();
function answer(message) {
  message.ack();
  const request = decode(message.binaryBody);
  const receipt = randomUUID();
  const confirmed = new Promise((resolve) => client.watchForReceipt(receipt, resolve));
  client.publish({
    destination: message.headers['reply-to'],
    binaryBody: encode({
      message_type: 'RESULT',
      request_id: request.request_id,
      response_id: randomUUID(),
      options: { progress: false },
      details: {},
    }),
    headers: { 'correlation-id': message.headers['correlation-id'], receipt },
  });
  return confirmed;
}

client.onConnect = () => {
  client.subscribe(`/amq/queue/agent.${agentId}`, (message) => {
    queue = queue.then(() => answer(message));
  }, { ack: 'client-individual' });
  process.stdout.write(`${JSON.stringify({ ready: true })}\n`);
};
client.onStompError = (frame) => {
  process.stderr.write(`echo agent: broker error ${frame.headers.message ?? ''}\n`);
  process.exit(1);
};
client.activate();

const stop = () => client.deactivate().then(() => process.exit(0));
process.once('SIGTERM', stop);
process.once('SIGINT', stop);
