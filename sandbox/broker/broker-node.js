// One RabbitMQ node of the sandbox, run by broker/rabbitmq-start in a folder of its own: started (again) on
// request, stopped gracefully, or killed the way a crash ends it.
import { basename } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ChildProcess } from '../child-process.js';

const RABBITMQ_START = fileURLToPath(new URL('rabbitmq-start', import.meta.url));
// rabbitmq-start gives a slow boot up to 180 s for each of its waits before it reports a failure itself.
const READY_TIMEOUT_MS = 400000;

// "READY base=B ws=PORT wss=PORT|none node=NODE"
function parseReadyLine(line) {
  const match = /^READY base=(\d+) ws=(\d+) wss=\S+ node=(\S+)$/.exec(line);
  return match && { webStompPort: Number(match[2]), name: match[3] };
}

export class BrokerNode {
  #args;
  #log;
  #onLost;
  #child = null;
  #starting = null;

  /**
   * dir: the node's folder; args: rabbitmq-start's options; onLost(node) hears of the node ending without
   * having been asked to.
   */
  constructor({ dir, args, log = process.stderr, onLost = () => {} }) {
    this.dir = dir;
    this.#args = args;
    this.#log = log;
    this.#onLost = onLost;
    this.name = null;
    this.webStompPort = null;
  }

  // Booted and serving: between the ready line and the end of the node.
  get running() {
    return this.#child?.running ?? false;
  }

  // Resolves once the node serves Web-STOMP, having rejoined its cluster.
  start() {
    if (this.running) return Promise.resolve();
    this.#starting ??= this.#boot().finally(() => {
      this.#starting = null;
    });
    return this.#starting;
  }

  async #boot() {
    const [child, ready] = await ChildProcess.start(`broker node ${basename(this.dir)}`, RABBITMQ_START, [this.dir, ...this.#args], {
      parseReady: parseReadyLine,
      log: this.#log,
      timeoutMs: READY_TIMEOUT_MS,
    });
    this.#child = child;
    this.name = ready.name;
    this.webStompPort = ready.webStompPort;
    child.exited.then(() => {
      if (this.#child === child) this.#onLost(this);
    });
  }

  // The node shuts down as an administrator stops it: clients are told, queues hand over their leadership.
  stop() {
    return this.#release().stop();
  }

  // The node and everything it started end at once.
  kill() {
    return this.#release().kill();
  }

  #release() {
    const child = this.#child;
    this.#child = null;
    return child ?? { stop: async () => {}, kill: async () => {} };
  }

  toJSON() {
    return { name: this.name, dir: this.dir, web_stomp_port: this.webStompPort, running: this.running };
  }
}
