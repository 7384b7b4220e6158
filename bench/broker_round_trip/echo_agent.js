#!/usr/bin/env node
// The yardstick of the round-trip benchmark: an agent written with stompjs that answers every request on its
// queue as run_agent does (acknowledge, then one final RESULT sent with a receipt, one request at a time).
//
//   node echo_agent.js --state FILE --agent-id ID
//
// Logs in with the sandbox server client's credentials (it may read any queue), declares agent.ID, prints
// {"ready":true} once subscribed and runs until SIGTERM or SIGINT.
import { randomUUID } from 'node:crypto';
import { parseArgs } from 'node:util';
import { agentQueue } from '../../sandbox/broker-client/broker-client.js';
import { readState } from '../../sandbox/driver/sandbox-state.js';
import { serverConnection } from '../../sandbox/driver/server-connection.js';

const { values } = parseArgs({ options: { state: { type: 'string' }, 'agent-id': { type: 'string' } } });
const state = await readState(values.state);
const queue = agentQueue(values['agent-id']);

const client = serverConnection(state, {
  reconnectDelayMs: 0,
  onError: (message) => {
    process.stderr.write(`echo agent: ${message}\n`);
    process.exit(1);
  },
});
await client.connect();
await client.declareQueue(queue, state.broker.queue_type);

// Requests are answered strictly in order, each reply confirmed by the broker before the next request.
let answered = Promise.resolve();
client.takeRequests(queue, (request) => {
  answered = answered.then(() => {
    request.ack();
    return client.sendReply(request, {
      message_type: 'RESULT',
      request_id: request.record.request_id,
      response_id: randomUUID(),
      options: { progress: false },
      details: {},
    });
  });
});
process.stdout.write(`${JSON.stringify({ ready: true })}\n`);

const stop = () => client.close().then(() => process.exit(0));
process.once('SIGTERM', stop);
process.once('SIGINT', stop);
