#!/usr/bin/env node
// One execute_command whose script prints LINES lines, sent to one agent straight to the broker (the agent's
// side may be made distant by the front door), and every reply up to the final one. Prints
// {"lines":N,"seconds":S,"replies":R,"duplicates":D,"in_order":true|false}: seconds from the request to the
// final reply; duplicates counts replies whose response_id came before; in_order says whether the first copy
// of each line came in the order printed.
//
//   node output_lines.js --state FILE --agent-id ID [--lines 10000]
import { parseArgs } from 'node:util';
import { agentQueue } from '../../sandbox/broker-client/broker-client.js';
import { isFinalReply } from '../../sandbox/broker-client/records.js';
import { readState } from '../../sandbox/driver/sandbox-state.js';
import { serverConnection } from '../../sandbox/driver/server-connection.js';

const { values } = parseArgs({
  options: { state: { type: 'string' }, 'agent-id': { type: 'string' }, lines: { type: 'string', default: '10000' } },
});
const state = await readState(values.state);
const lines = Number(values.lines);

const seen = new Set();
const outputs = [];
let duplicates = 0;
let replies = 0;
let correlationId = null;
let finished;
const done = new Promise((resolve) => {
  finished = resolve;
});
const client = serverConnection(state, {
  url: state.broker.direct_url,
  onReply: ({ correlation_id: id, record }) => {
    if (id !== correlationId) return;
    replies += 1;
    if (seen.has(record.response_id)) {
      duplicates += 1;
      return;
    }
    seen.add(record.response_id);
    if (record.details?.output !== undefined) outputs.push(record.details.output);
    if (isFinalReply(record)) finished(record);
  },
  onError: (message) => process.stderr.write(`output lines: ${message}\n`),
});
await client.connect();

const start = process.hrtime.bigint();
correlationId = client.sendRequest(agentQueue(values['agent-id']), {
  procedure: 'execute_command',
  arguments: { filename: 'lines.sh', contents: `seq 1 ${lines}\n`, space_id: 'bench' },
}).correlationId;
const final = await done;
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
if (final.message_type !== 'RESULT') throw new Error(`agent ${values['agent-id']} answered ${JSON.stringify(final)}`);
const inOrder = outputs.length === lines && outputs.every((output, i) => output === `${i + 1}\n`);
await client.close();
process.stdout.write(
  `${JSON.stringify({ lines, seconds: Number(seconds.toFixed(3)), replies, duplicates, in_order: inOrder })}\n`,
);
process.exit(0);
