// The Erlang port mapper that the nodes of one sandbox cluster share: each node registers its name there and
// finds the others through it. Each node's own epmd would know that node only.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

const READY_TIMEOUT_MS = 10000;

async function freePort() {
  const server = createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Asks epmd itself: a bare connection probe makes it complain of a partial packet.
function answers(port) {
  return new Promise((resolve) => execFile('epmd', ['-port', String(port), '-names'], (error) => resolve(!error)));
}

/**
 * Starts epmd on a free loopback port and resolves to { port, stop() } once it accepts connections. The
 * parent-death signal ends it with the sandbox even when the sandbox itself is killed.
 */
export async function startEpmd({ log = process.stderr } = {}) {
  const port = await freePort();
  const child = spawn('setpriv', ['--pdeathsig', 'TERM', '--', 'epmd', '-port', String(port), '-address', '127.0.0.1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.pipe(log, { end: false });
  child.stderr.pipe(log, { end: false });
  const exited = once(child, 'exit');
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    await exited;
  };
  const deadline = Date.now() + READY_TIMEOUT_MS;
  while (!(await answers(port))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error(`epmd did not listen on port ${port} within ${READY_TIMEOUT_MS / 1000} s`);
    }
    await sleep(50);
  }
  return { port, stop };
}
