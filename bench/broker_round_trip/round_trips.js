#!/usr/bin/env node
// Sends requests to one agent, one after the other, each once the previous one has its final reply (and
// PAUSE-MS later), COUNT of them or as many as SECONDS allow, and prints
// {"agent_id":...,"count":N,"seconds":S,"p50_ms":...,"p99_ms":...,"max_ms":...}. WARM-UP unmeasured round
// trips go first. With --script-bytes each request is an execute_command whose script of that many bytes
// exits at once: a large message that costs the agent little work.
//
//   node round_trips.js --state FILE --agent-id ID [--count 1000 | --seconds S] [--pause-ms 0] [--warm-up 20]
//                       [--procedure stop_qte | --script-bytes N]
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { agentQueue } from '../../sandbox/broker-client/broker-client.js';
import { isFinalReply } from '../../sandbox/broker-client/records.js';
import { readState } from '../../sandbox/driver/sandbox-state.js';
import { serverConnection } from '../../sandbox/driver/server-connection.js';
import { largeScript } from './large_script.js';

const { values } = parseArgs({
  options: {
    state: { type: 'string' },
    'agent-id': { type: 'string' },
    count: { type: 'string', default: '1000' },
    seconds: { type: 'string' },
    'pause-ms': { type: 'string', default: '0' },
    'warm-up': { type: 'string', default: '20' },
    procedure: { type: 'string', default: 'stop_qte' },
    'script-bytes': { type: 'string' },
  },
});
const state = await readState(values.state);
const pauseMs = Number(values['pause-ms']);

function largeScriptRequest(bytes) {
  return { procedure: 'execute_command', arguments: { filename: 'large.sh', contents: largeScript(bytes), space_id: 'bench' } };
}
const request = values['script-bytes'] ? largeScriptRequest(Number(values['script-bytes'])) : { procedure: values.procedure };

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
  waiting.correlationId = client.sendRequest(agentQueue(values['agent-id']), request).correlationId;
  const answer = await reply;
  if (answer.message_type !== 'RESULT') throw new Error(`agent ${values['agent-id']} answered ${JSON.stringify(answer)}`);
}

for (let i = 0; i < Number(values['warm-up']); i++) await roundTrip();
const times = [];
const start = process.hrtime.bigint();
const elapsed = () => Number(process.hrtime.bigint() - start) / 1e9;
const more = values.seconds ? () => elapsed() < Number(values.seconds) : () => times.length < Number(values.count);
while (more()) {
  if (pauseMs > 0 && times.length > 0) await sleep(pauseMs);
  const begin = process.hrtime.bigint();
  await roundTrip();
  times.push(Number(process.hrtime.bigint() - begin) / 1e6);
}
const seconds = elapsed();
await client.close();
times.sort((a, b) => a - b);
const at = (q) => Number(times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2));
process.stdout.write(
  `${JSON.stringify({ agent_id: values['agent-id'], count: times.length, seconds: Number(seconds.toFixed(3)), p50_ms: at(0.5), p99_ms: at(0.99), max_ms: at(1) })}\n`,
);
process.exit(0);
