// The sandbox's message broker as the rest of the sandbox sees it: one RabbitMQ node or a cluster of them,
// the Web-STOMP ports of the nodes that serve, and what the broker itself says about its nodes and consumers.
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const RABBITMQ_CTL = fileURLToPath(new URL('rabbitmq-ctl', import.meta.url));
const CTL_TIMEOUT_MS = 120000;

export class Broker {
  #stopExtra;

  /**
   * nodes: BrokerNode[] (all started); queueType: "classic" or "quorum", the type of the agents' queues;
   * stopExtra(): stops what the nodes share, after them.
   */
  constructor({ nodes, queueType, stopExtra = async () => {} }) {
    this.nodes = nodes;
    this.queueType = queueType;
    this.#stopExtra = stopExtra;
  }

  // The folder whose rabbitmq.env lets rabbitmqctl reach the cluster (sandbox/broker/rabbitmq-ctl).
  get ctlDir() {
    return this.nodes[0].dir;
  }

  webStompPorts() {
    return this.nodes.filter((node) => node.running).map((node) => node.webStompPort);
  }

  node(name) {
    return this.nodes.find((node) => node.name === name);
  }

  // rabbitmqctl ARGS through a node that runs; its standard output.
  async ctl(args) {
    const node = this.nodes.find((n) => n.running);
    if (!node) throw new Error(`rabbitmqctl ${args[0]}: no broker node is running`);
    try {
      const { stdout } = await promisify(execFile)(RABBITMQ_CTL, [node.dir, ...args], { timeout: CTL_TIMEOUT_MS });
      return stdout;
    } catch (error) {
      throw new Error(`rabbitmqctl ${args.join(' ')} on ${node.name} failed: ${error.stderr || error.message}`, { cause: error });
    }
  }

  // The nodes the cluster itself counts as running.
  async runningNodes() {
    return JSON.parse(await this.ctl(['cluster_status', '--formatter', 'json'])).running_nodes;
  }

  // The nodes on which a channel consumes from `queue`: where its consumers' connections are.
  async consumerNodes(queue) {
    const table = await this.ctl(['list_consumers', '--quiet', '--no-table-headers', 'queue_name', 'channel_pid']);
    const nodes = new Set();
    for (const line of table.split('\n')) {
      const [name, pid] = line.split('\t');
      // A process ID prints as <NODE.NUMBERS>.
      const node = name === queue && /^<([^.>]+@[^.>]+)\./.exec(pid ?? '');
      if (node) nodes.add(node[1]);
    }
    return [...nodes];
  }

  // One node after the other, as a cluster is shut down: nodes stopping at the same moment can catch each
  // other's database half torn down.
  async stop() {
    for (const node of [...this.nodes].reverse()) await node.stop();
    await this.#stopExtra();
  }
}
