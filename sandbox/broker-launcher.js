// The sandbox's private RabbitMQ, run by sandbox/broker/rabbitmq-start with the OAuth2 backend so that it
// accepts the identity server's tokens, and with the agents' queues declared: one node, or several nodes on
// this machine joined into one cluster, as a server with many agents runs it.
import { chmod, mkdir, rm, writeFile } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { join } from 'node:path';
import { Broker } from './broker/broker.js';
import { BrokerNode } from './broker/broker-node.js';
import { startEpmd } from './broker/epmd.js';

// A queue that survives the loss of a node is replicated: in a cluster the agents' queues are quorum queues.
function quorumQueueDefinitions(queues) {
  return {
    queues: queues.map((name) => ({ name, vhost: '/', durable: true, auto_delete: false, arguments: { 'x-queue-type': 'quorum' } })),
  };
}

async function writeCookie(dir, cookie) {
  const file = join(dir, '.erlang.cookie');
  await writeFile(file, cookie, { mode: 0o400 });
  await chmod(file, 0o400);
}

// Declared once every node has joined: a quorum queue has members on the nodes that are in the cluster when
// it is declared. The import is asynchronous: wait until the queues are there.
async function declareQuorumQueues(broker, dir, queues) {
  const file = join(dir, 'queues.json');
  await writeFile(file, JSON.stringify(quorumQueueDefinitions(queues)));
  await broker.ctl(['import_definitions', file]);
  for (let attempt = 0; attempt < 100; attempt++) {
    const listed = new Set((await broker.ctl(['list_queues', '--quiet', '--no-table-headers', 'name'])).split('\n'));
    if (queues.every((q) => listed.has(q))) return;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`the broker cluster did not declare ${queues.join(', ')}`);
}

// A cluster starts afresh in `dir` every time (node-1, node-2, ... below it); restarting one of its nodes
// keeps that node's data, so it rejoins.
async function startCluster({ dir, count, args, queues, log, onLost }) {
  await rm(dir, { recursive: true, force: true });
  const cookie = randomBytes(20).toString('hex');
  const epmd = await startEpmd({ log });
  const nodes = [];
  const broker = new Broker({ nodes, queueType: 'quorum', stopExtra: () => epmd.stop() });
  const addNode = async (nodeArgs) => {
    const nodeDir = join(dir, `node-${nodes.length + 1}`);
    await mkdir(nodeDir, { recursive: true, mode: 0o700 });
    await writeCookie(nodeDir, cookie);
    const node = new BrokerNode({ dir: nodeDir, args: [...args, '--epmd-port', String(epmd.port), ...nodeArgs], log, onLost });
    nodes.push(node);
    return node;
  };
  try {
    const first = await addNode([]);
    await first.start();
    const others = [];
    while (nodes.length < count) others.push(await addNode(['--join', first.name]));
    // Every start settles before a failure stops the cluster: none is left booting.
    const failed = (await Promise.allSettled(others.map((node) => node.start()))).find((r) => r.status === 'rejected');
    if (failed) throw failed.reason;
    if (queues.length) await declareQuorumQueues(broker, dir, queues);
    return broker;
  } catch (error) {
    await broker.stop();
    throw error;
  }
}

/**
 * Starts the broker in `dir` with `nodes` nodes and resolves to a Broker once every node serves Web-STOMP.
 * One node keeps its folder between runs (same ports, same durable queues); `onLost(node)` hears of a node
 * that ends without having been asked to.
 */
export async function startBroker({ dir, nodes = 1, publicKeyFile, keyId, queues, log = process.stderr, onLost = () => {} }) {
  const args = ['--oauth2-key', publicKeyFile, '--oauth2-kid', keyId];
  if (nodes > 1) return startCluster({ dir, count: nodes, args, queues, log, onLost });
  const node = new BrokerNode({ dir, args: [...args, ...queues.flatMap((q) => ['--queue', q])], log, onLost });
  await node.start();
  return new Broker({ nodes: [node], queueType: 'classic' });
}
