#!/usr/bin/env node
// The sandbox ZAT server's hand on the broker: sends procedure requests to the agent's queue and prints the
// replies. Reads where everything runs from the state file of sandbox/start.js (--state FILE, else
// $ZAT_SANDBOX_STATE, else sandbox/.run/sandbox.json).
//
//   node sandbox/driver/driver.js send PROCEDURE [--args JSON] [--arg KEY=TEXT]... [--arg-file KEY=PATH]...
//                                [--request-id ID] [--timeout S] [--format json|text]
//       One request; prints every reply until the final one. Exit status 0 for a final RESULT, 1 for an
//       ERROR reply, 3 when no reply came for S seconds (default 60), 2 for any other failure.
//       --arg-file sends the file's bytes (MessagePack bin); in --args bytes are {"$bin": "<base64>"}.
//   node sandbox/driver/driver.js session [--timeout S] [--format json|text]
//       Requests from standard input, one per line: {"procedure": P, "arguments": {...}, "request_id"?,
//       "correlation_id"?, "await"?: false}, {"raw": "<base64>"} for arbitrary bytes (not awaited), or,
//       typed at a terminal, `PROCEDURE [JSON-ARGUMENTS]`. After the input ends it waits for the final
//       replies as `send` does.
//   node sandbox/driver/driver.js declare-queue          creates the agent's queue on the broker
//   node sandbox/driver/driver.js delete-queue           deletes it, as the server does with a deleted agent
//   node sandbox/driver/driver.js write-settings --out FILE [--tls]
//       writes the agent's settings file for the sandbox (--tls: the https front door with its CA; with
//       --agent-id, for that agent, whose queue declare-queue creates)
//
// Common options: --state FILE, --agent-id ID (another agent than the sandbox's), --tls (reach the broker
// through the https front door), --direct (the broker's own Web-STOMP port, not through the front door),
// --node NAME (that node's own Web-STOMP port, of a broker cluster).
// Output lines (json): {"event":"sent",...}, {"event":"reply","correlation_id":...,"reply":{...}},
// {"event":"timeout","pending":[...]}, {"event":"notice","message":...}.
import { execFile } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { parseArgs, promisify } from 'node:util';
import { agentQueue } from '../broker-client/broker-client.js';
import { bytesFromBase64, encodeRequest } from '../broker-client/records.js';
import { ReplyTracker } from './reply-tracker.js';
import { readState, statePath } from './sandbox-state.js';
import { serverConnection } from './server-connection.js';
import { sandboxSettings } from './settings-file.js';

const RABBITMQ_CTL = fileURLToPath(new URL('../broker/rabbitmq-ctl', import.meta.url));

const OPTIONS = {
  state: { type: 'string' },
  'agent-id': { type: 'string' },
  direct: { type: 'boolean', default: false },
  node: { type: 'string' },
  args: { type: 'string' },
  arg: { type: 'string', multiple: true, default: [] },
  'arg-file': { type: 'string', multiple: true, default: [] },
  'request-id': { type: 'string' },
  timeout: { type: 'string', default: '60' },
  format: { type: 'string' },
  out: { type: 'string' },
  tls: { type: 'boolean', default: false },
};

class UsageError extends Error {}

function keyValue(option, text) {
  const at = text.indexOf('=');
  if (at < 1) throw new UsageError(`--${option} expects KEY=VALUE, got "${text}"`);
  return [text.slice(0, at), text.slice(at + 1)];
}

function parseJson(what, text) {
  try {
    return JSON.parse(text);
  } catch (error) {
    throw new UsageError(`${what} is not JSON: ${error.message}`);
  }
}

async function requestArguments(values) {
  const args = values.args === undefined ? {} : parseJson('--args', values.args);
  for (const text of values.arg) {
    const [key, value] = keyValue('arg', text);
    args[key] = value;
  }
  for (const text of values['arg-file']) {
    const [key, path] = keyValue('arg-file', text);
    args[key] = { $bin: (await readFile(path)).toString('base64') };
  }
  return Object.keys(args).length || values.args !== undefined ? args : undefined;
}

function parseRequestLine(line) {
  if (line.startsWith('{')) return parseJson('request line', line);
  const [procedure, ...rest] = line.split(/\s+/);
  const args = rest.length ? parseJson(`arguments of ${procedure}`, rest.join(' ')) : undefined;
  return { procedure, arguments: args };
}

function brokerUrl(state, values) {
  if (values.node) {
    const node = (state.broker.nodes ?? []).find((n) => n.name === values.node);
    if (!node) throw new UsageError(`--node: the broker has no node ${values.node}`);
    return node.direct_url;
  }
  if (values.direct) return state.broker.direct_url;
  return values.tls ? state.broker.wss_url : state.broker.ws_url;
}

// A reply as the driver prints it: its record, or the bytes it could not read.
function printedReply({ correlation_id: correlationId, record, body, decode_error: error }) {
  const reply = record ?? { undecodable: Buffer.from(body).toString('base64'), error };
  return { correlation_id: correlationId, reply };
}

async function openClient(state, values, tracker) {
  const client = serverConnection(state, {
    url: brokerUrl(state, values),
    ca: values.tls ? await readFile(state.front_door.ca_file, 'utf8') : null,
    onReply: (reply) => tracker.replied(printedReply(reply)),
    onError: (message) => tracker.note({ event: 'notice', message }),
  });
  await client.connect();
  return client;
}

// A malformed request is the sender's mistake, told as such and not sent.
function encoded(what, encode) {
  try {
    return encode();
  } catch (error) {
    throw new UsageError(`${what}: ${error.message}`);
  }
}

function send(client, agentId, tracker, request) {
  const raw = request.raw !== undefined;
  if (!raw && typeof request.procedure !== 'string') throw new UsageError('a request needs a "procedure"');
  const { requestId, body } = raw
    ? { requestId: null, body: encoded('"raw"', () => bytesFromBase64(request.raw)) }
    : encoded(`arguments of ${request.procedure}`, () => encodeRequest(request));
  const { correlationId } = client.sendRequest(agentQueue(agentId), { body }, { correlationId: request.correlation_id });
  const awaitReply = raw ? request.await === true : request.await !== false;
  tracker.sent({ procedure: raw ? null : request.procedure, request_id: requestId, correlation_id: correlationId }, awaitReply);
}

async function runSend(client, agentId, tracker, values, procedure) {
  if (!procedure) throw new UsageError('send needs a PROCEDURE');
  const request = { procedure, arguments: await requestArguments(values) };
  if (values['request-id'] !== undefined) request.request_id = values['request-id'];
  send(client, agentId, tracker, request);
  return tracker.finished();
}

async function runSession(client, agentId, tracker) {
  for await (const raw of createInterface({ input: process.stdin })) {
    const line = raw.trim();
    if (line === '') continue;
    try {
      send(client, agentId, tracker, parseRequestLine(line));
    } catch (error) {
      if (!(error instanceof UsageError)) throw error;
      tracker.note({ event: 'notice', message: `not sent: ${error.message}` });
    }
  }
  return tracker.finished();
}

async function withBroker(state, values, run) {
  const format = values.format ?? (process.stdout.isTTY ? 'text' : 'json');
  if (!['json', 'text'].includes(format)) throw new UsageError(`--format must be json or text, got "${format}"`);
  const timeoutSeconds = Number(values.timeout);
  if (!(timeoutSeconds > 0)) throw new UsageError(`--timeout must be a positive number of seconds`);
  const tracker = new ReplyTracker({ format, timeoutSeconds });
  const client = await openClient(state, values, tracker);
  try {
    return await run(client, values['agent-id'] ?? state.agent_id, tracker);
  } finally {
    await client.close();
  }
}

// Each command: (state, values, positionals after the command) → exit status.
const COMMANDS = {
  send: (state, values, [procedure]) =>
    withBroker(state, values, (client, agentId, tracker) => runSend(client, agentId, tracker, values, procedure)),
  session: (state, values) => withBroker(state, values, runSession),
  'declare-queue': (state, values) =>
    withBroker(state, values, async (client, agentId) => {
      await client.declareQueue(agentQueue(agentId), state.broker.queue_type);
      return 0;
    }),
  'delete-queue': async (state, values) => {
    const agentId = values['agent-id'] ?? state.agent_id;
    await promisify(execFile)(RABBITMQ_CTL, [state.broker.dir, 'delete_queue', agentQueue(agentId)]);
    return 0;
  },
  'write-settings': async (state, values) => {
    if (!values.out) throw new UsageError('write-settings needs --out FILE');
    const caPem = values.tls ? await readFile(state.front_door.ca_file, 'utf8') : null;
    const agent = { ...state, agent_id: values['agent-id'] ?? state.agent_id };
    await writeFile(values.out, sandboxSettings(agent, { tls: values.tls, caPem }), { mode: 0o600 });
    return 0;
  },
};

async function main(argv) {
  const { values, positionals } = parseArgs({ args: argv, options: OPTIONS, allowPositionals: true });
  const [command, ...rest] = positionals;
  if (!Object.hasOwn(COMMANDS, command ?? '')) {
    const names = Object.keys(COMMANDS).join(', ');
    throw new UsageError(`unknown command "${command ?? ''}": use ${names} (see the top of ${process.argv[1]})`);
  }
  return COMMANDS[command](await readState(statePath(values.state)), values, rest);
}

main(process.argv.slice(2)).then(
  (code) => process.exit(code),
  (error) => {
    process.stderr.write(`driver: ${error.message}\n`);
    process.exit(2);
  },
);
