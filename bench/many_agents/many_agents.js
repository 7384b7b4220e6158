#!/usr/bin/env node
// Many agents on one broker: AGENTS run_agent processes and as many stompjs echo agents
// (bench/broker_round_trip/echo_agent.js) on the sandbox's broker, one node or a cluster, each agent sent
// REQUESTS stop_qte requests one after the other (each once the previous one has its final reply, after
// WARM_UP unmeasured ones), all agents at the same time; first the run_agents, then the echo agents. A program
// to run by hand, not a test.
//
//   node bench/many_agents/many_agents.js --run-agent BUILD/run_agent
//        --qte BUILD/tests/support/fake_engine/fake_engine [--agents 50] [--requests 100] [--nodes 1,3]
//
// Prints, per broker size and kind of agent: requests answered, p50/p95/max per request, and the resident
// memory per agent (after the run; mean and largest).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { closeSync, createWriteStream, openSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { ChildProcess } from '../../sandbox/child-process.js';
import { agentQueue } from '../../sandbox/broker-client/broker-client.js';
import { isFinalReply } from '../../sandbox/broker-client/records.js';
import { readState } from '../../sandbox/driver/sandbox-state.js';
import { serverConnection } from '../../sandbox/driver/server-connection.js';
import { sandboxSettings } from '../../sandbox/driver/settings-file.js';

const source = (path) => fileURLToPath(new URL(`../../${path}`, import.meta.url));
const REPLY_TIMEOUT_MS = 60000;
const WARM_UP = 2;
const CONNECT_TIMEOUT_MS = 300000;

const { values } = parseArgs({
  options: {
    'run-agent': { type: 'string' },
    qte: { type: 'string' },
    agents: { type: 'string', default: '50' },
    requests: { type: 'string', default: '100' },
    nodes: { type: 'string', default: '1,3' },
  },
});
if (!values['run-agent'] || !values.qte) throw new Error('--run-agent and --qte are required (see the top of this file)');
const agentCount = Number(values.agents);
const requestCount = Number(values.requests);

async function startSandbox(dir, nodes) {
  const [sandbox, ready] = await ChildProcess.start(
    'the sandbox',
    process.execPath,
    [source('sandbox/start.js'), '--state-dir', join(dir, 'state'), '--json', '--broker-nodes', String(nodes)],
    { parseReady: (line) => line.startsWith('{') && JSON.parse(line), timeoutMs: CONNECT_TIMEOUT_MS },
  );
  const state = await readState(ready.state_file);
  // The sandbox's agent client reads one queue; here every agent has its own.
  const identity = new URL(state.identity.realm_url).origin;
  const res = await fetch(`${identity}/_sandbox/clients/${state.agent_client.client_id}`, {
    method: 'PATCH',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ scope: 'rabbitmq.read:*/agent.* rabbitmq.write:*/amq.default' }),
  });
  if (!res.ok) throw new Error(`widening the agent client's scope: HTTP ${res.status}`);
  return { sandbox, state, stateFile: ready.state_file };
}

async function waitForText(file, text, what) {
  const deadline = Date.now() + CONNECT_TIMEOUT_MS;
  while (!(await readFile(file, 'utf8').catch(() => '')).includes(text)) {
    if (Date.now() > deadline) throw new Error(`${what} did not print "${text}" (see ${file})`);
    await sleep(200);
  }
}

async function startRunAgent(dir, state, agentId) {
  const home = join(dir, `agent-${agentId}`);
  const settings = join(dir, `agent-${agentId}.ini`);
  await writeFile(settings, sandboxSettings({ ...state, agent_id: agentId }), { mode: 0o600 });
  const output = join(dir, `agent-${agentId}.out`);
  const out = openSync(output, 'w');
  const child = spawn(
    resolve(values['run-agent']),
    ['--ini-file', settings, '--qte', resolve(values.qte), '--suite-root', join(home, 'suites'), '--log-folder', join(home, 'logs')],
    { env: { ...process.env, HOME: home, XDG_CACHE_HOME: join(home, 'cache') }, stdio: ['ignore', out, out] },
  );
  closeSync(out);
  const exited = once(child, 'exit');
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    await exited;
  };
  try {
    await waitForText(output, 'Waiting for instructions from ZAT server', `run_agent ${agentId}`);
  } catch (error) {
    await stop();
    throw error;
  }
  return { pid: child.pid, stop };
}

async function startEchoAgent(dir, stateFile, agentId) {
  const log = createWriteStream(join(dir, `echo-${agentId}.log`));
  try {
    const [child] = await ChildProcess.start(
      `echo agent ${agentId}`,
      process.execPath,
      [source('bench/broker_round_trip/echo_agent.js'), '--state', stateFile, '--agent-id', agentId],
      { parseReady: (line) => line.startsWith('{"ready"'), timeoutMs: CONNECT_TIMEOUT_MS, log },
    );
    return { pid: child.pid, stop: () => child.stop().finally(() => log.end()) };
  } catch (error) {
    log.end();
    throw error;
  }
}

// The agents that started are stopped at the end even when another one failed to.
async function startAll(starting, stops) {
  const results = await Promise.allSettled(starting);
  const started = results.filter((r) => r.status === 'fulfilled').map((r) => r.value);
  stops.push(() => Promise.all(started.map((agent) => agent.stop())));
  const failure = results.find((r) => r.status === 'rejected');
  if (failure) throw failure.reason;
  return started;
}

async function residentMb(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]) / 1024;
}

// Every agent's REQUESTS requests in sequence, all agents at once; the time of each answered request.
async function load(client, agentIds, waiting) {
  const times = [];
  let unanswered = 0;
  const request = async (agentId) => {
    const begin = process.hrtime.bigint();
    const answer = await new Promise((resolveReply) => {
      const { correlationId: id } = client.sendRequest(agentQueue(agentId), { procedure: 'stop_qte' });
      const timer = setTimeout(() => resolveReply(null), REPLY_TIMEOUT_MS);
      waiting.set(id, (reply) => {
        clearTimeout(timer);
        resolveReply(reply);
      });
    });
    return answer?.message_type === 'RESULT' ? Number(process.hrtime.bigint() - begin) / 1e6 : null;
  };
  const oneAgent = async (agentId) => {
    for (let i = 0; i < WARM_UP; i++) await request(agentId);
    for (let i = 0; i < requestCount; i++) {
      const ms = await request(agentId);
      if (ms === null) unanswered++;
      else times.push(ms);
    }
  };
  const started = Date.now();
  await Promise.all(agentIds.map(oneAgent));
  return { times, unanswered, seconds: (Date.now() - started) / 1000 };
}

function summary({ times, unanswered, seconds }, memory) {
  times.sort((a, b) => a - b);
  const at = (q) => (times.length ? times[Math.min(times.length - 1, Math.floor(q * times.length))] : NaN);
  return {
    answered: times.length,
    unanswered,
    seconds,
    p50_ms: at(0.5),
    p95_ms: at(0.95),
    max_ms: at(1),
    rss_mean_mb: memory.reduce((a, b) => a + b, 0) / memory.length,
    rss_max_mb: Math.max(...memory),
  };
}

async function run(nodes) {
  const dir = await mkdtemp(join(tmpdir(), 'zat-bench-many-agents-'));
  const stops = [];
  try {
    process.stderr.write(`${nodes} node(s): starting the sandbox\n`);
    const { sandbox, state, stateFile } = await startSandbox(dir, nodes);
    stops.push(() => sandbox.stop());
    const waiting = new Map();
    const client = serverConnection(state, {
      onReply: ({ correlation_id: id, record }) => {
        if (!isFinalReply(record)) return;
        waiting.get(id)?.(record);
        waiting.delete(id);
      },
      onError: (message) => process.stderr.write(`load: ${message}\n`),
    });
    await client.connect();
    stops.push(() => client.close());

    const agentIds = Array.from({ length: agentCount }, (_, i) => String(1000 + i));
    const echoIds = Array.from({ length: agentCount }, (_, i) => String(2000 + i));
    for (const id of agentIds) await client.declareQueue(agentQueue(id), state.broker.queue_type);
    process.stderr.write(`${nodes} node(s): starting ${agentCount} run_agents and ${agentCount} echo agents\n`);
    const agents = await startAll(agentIds.map((id) => startRunAgent(dir, state, id)), stops);
    const echoes = await startAll(echoIds.map((id) => startEchoAgent(dir, stateFile, id)), stops);

    process.stderr.write(`${nodes} node(s): ${agentCount} x ${requestCount} requests to the run_agents\n`);
    const agentLoad = await load(client, agentIds, waiting);
    process.stderr.write(`${nodes} node(s): ${agentCount} x ${requestCount} requests to the echo agents\n`);
    const echoLoad = await load(client, echoIds, waiting);
    return {
      run_agent: summary(agentLoad, await Promise.all(agents.map((a) => residentMb(a.pid)))),
      echo_agent: summary(echoLoad, await Promise.all(echoes.map((a) => residentMb(a.pid)))),
    };
  } finally {
    while (stops.length) await stops.pop()();
    await rm(dir, { recursive: true, force: true });
  }
}

const f = (n) => n.toFixed(1);
process.stdout.write(`${agentCount} agents x ${requestCount} sequential stop_qte requests each, all agents at once\n`);
process.stdout.write('nodes  agent        answered   p50 ms   p95 ms   max ms   seconds   RSS/agent MB (mean, max)\n');
for (const nodes of values.nodes.split(',').map(Number)) {
  const result = await run(nodes);
  for (const [who, r] of Object.entries(result)) {
    process.stdout.write(
      `${String(nodes).padEnd(6)} ${who.padEnd(12)} ${`${r.answered}/${r.answered + r.unanswered}`.padStart(9)} ` +
        `${f(r.p50_ms).padStart(8)} ${f(r.p95_ms).padStart(8)} ${f(r.max_ms).padStart(8)} ${f(r.seconds).padStart(9)}   ` +
        `${f(r.rss_mean_mb)}, ${f(r.rss_max_mb)}\n`,
    );
  }
}
