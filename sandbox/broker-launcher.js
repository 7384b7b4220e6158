// The sandbox's private RabbitMQ, run by sandbox/broker/rabbitmq-start with the OAuth2 backend so that it
// accepts the identity server's tokens, and with the agent's queue declared.
import { fileURLToPath } from 'node:url';
import { ChildProcess } from './child-process.js';

const RABBITMQ_START = fileURLToPath(new URL('broker/rabbitmq-start', import.meta.url));
// rabbitmq-start gives a slow boot up to 180 s for each of its two waits before it reports a failure itself.
const READY_TIMEOUT_MS = 400000;

// "READY base=B ws=PORT wss=PORT|none node=NODE"
function parseReadyLine(line) {
  const match = /^READY base=(\d+) ws=(\d+) /.exec(line);
  return match && { basePort: Number(match[1]), webStompPort: Number(match[2]) };
}

/**
 * Starts the broker in `dir` (kept between runs: same ports, same durable queues) and resolves to
 * { webStompPort, exited, stop() } once Web-STOMP accepts connections.
 */
export async function startBroker({ dir, publicKeyFile, keyId, queues, log = process.stderr }) {
  const args = [dir, '--oauth2-key', publicKeyFile, '--oauth2-kid', keyId];
  for (const queue of queues) args.push('--queue', queue);
  const [child, ready] = await ChildProcess.start('the broker', RABBITMQ_START, args, {
    parseReady: parseReadyLine,
    log,
    timeoutMs: READY_TIMEOUT_MS,
  });
  return { webStompPort: ready.webStompPort, exited: child.exited, stop: () => child.stop() };
}
