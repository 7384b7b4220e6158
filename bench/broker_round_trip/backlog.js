#!/usr/bin/env node
// A backlog behind a busy agent: one execute_command that sleeps BUSY-SECONDS, then COUNT execute_commands of
// BYTES each (scripts that exit at once), all published at once, straight to the broker. Waits for every final
// reply and prints {"requests":N,"served":N,"in_order":true|false,"seconds":S}.
//
//   node backlog.js --state FILE --agent-id ID [--count 24] [--bytes 4194304] [--busy-seconds 5]
import { parseArgs } from 'node:util';
import { agentQueue } from '../../sandbox/broker-client/broker-client.js';
import { isFinalReply } from '../../sandbox/broker-client/records.js';
import { readState } from '../../sandbox/driver/sandbox-state.js';
import { serverConnection } from '../../sandbox/driver/server-connection.js';
import { largeScript } from './large_script.js';

const { values } = parseArgs({
  options: {
    state: { type: 'string' },
    'agent-id': { type: 'string' },
    count: { type: 'string', default: '24' },
    bytes: { type: 'string', default: String(4 * 1024 * 1024) },
    'busy-seconds': { type: 'string', default: '5' },
  },
});
const state = await readState(values.state);
const count = Number(values.count);

const execute = (contents) => ({
  procedure: 'execute_command',
  arguments: { filename: 'backlog.sh', contents, space_id: 'bench' },
});

const sent = [];
const served = [];
let allServed;
const done = new Promise((resolve) => {
  allServed = resolve;
});
const client = serverConnection(state, {
  url: state.broker.direct_url,
  onReply: ({ correlation_id: id, record }) => {
    if (!sent.includes(id) || !isFinalReply(record) || served.includes(id)) return;
    served.push(id);
    if (served.length === count + 1) allServed();
  },
  onError: (message) => process.stderr.write(`backlog: ${message}\n`),
});
await client.connect();

const start = process.hrtime.bigint();
const queue = agentQueue(values['agent-id']);
const requests = [execute(`sleep ${Number(values['busy-seconds'])}\n`)];
const large = largeScript(Number(values.bytes));
for (let i = 0; i < count; i++) requests.push(execute(large));
const confirmations = requests.map((request) => {
  const { correlationId, confirmed } = client.sendRequest(queue, request);
  sent.push(correlationId);
  return confirmed;
});
await Promise.all(confirmations);
await done;
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
await client.close();
const inOrder = served.every((id, i) => id === sent[i]);
process.stdout.write(
  `${JSON.stringify({ requests: count + 1, served: served.length, in_order: inOrder, seconds: Number(seconds.toFixed(3)) })}\n`,
);
process.exit(0);
