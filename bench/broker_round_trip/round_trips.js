#!/usr/bin/env node
// Sends COUNT requests to one agent, one after the other, each once the previous one has its final reply,
// and prints {"agent_id":...,"count":N,"seconds":S,"p50_ms":...,"p99_ms":...,"max_ms":...}. A few unmeasured
// round trips go first.
//
//   node round_trips.js --state FILE --agent-id ID [--count 1000] [--procedure stop_qte]
import { parseArgs } from 'node:util';
import { agentQueue } from '../../sandbox/broker-client/broker-client.js';
import { isFinalReply } from '../../sandbox/broker-client/records.js';
import { readState } from '../../sandbox/driver/sandbox-state.js';
import { serverConnection } from '../../sandbox/driver/server-connection.js';

const WARM_UP = 20;
const { values } = parseArgs({
  options: {
    state: { type: 'string' },
    'agent-id': { type: 'string' },
    count: { type: 'string', default: '1000' },
    procedure: { type: 'string', default: 'stop_qte' },
  },
});
const state = await readState(values.state);
const count = Number(values.count);

let waiting = null;
const client = serverConnection(state, {
  onReply: ({ correlation_id: correlationId, record }) => {
    if (waiting?.correlationId === correlationId && isFinalReply(record)) waiting.resolve(record);
  },
  onError: (message) => process.stderr.write(`round trips: ${message}\n`),
});
await client.connect();

async function roundTrip() {
  const reply = new Promise((resolve) => {
    waiting = { resolve };
  });
  waiting.correlationId = client.sendRequest(agentQueue(values['agent-id']), { procedure: values.procedure }).correlationId;
  const answer = await reply;
  if (answer.message_type !== 'RESULT') throw new Error(`agent ${values['agent-id']} answered ${JSON.stringify(answer)}`);
}

for (let i = 0; i < WARM_UP; i++) await roundTrip();
const times = [];
const start = process.hrtime.bigint();
for (let i = 0; i < count; i++) {
  const begin = process.hrtime.bigint();
  await roundTrip();
  times.push(Number(process.hrtime.bigint() - begin) / 1e6);
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
await client.close();
times.sort((a, b) => a - b);
const at = (q) => Number(times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2));
process.stdout.write(
  `${JSON.stringify({ agent_id: values['agent-id'], count, seconds: Number(seconds.toFixed(3)), p50_ms: at(0.5), p99_ms: at(0.99), max_ms: at(1) })}\n`,
);
process.exit(0);
