// Hands WebSocket upgrades on the broker path to a broker node's Web-STOMP listener, byte for byte after the
// HTTP head: the front door (plain or TLS) is the only address an agent needs. With several nodes it spreads
// the connections over them in turn and passes over a node that does not accept, as a load balancer would.
// As a test control it can stand for a distant broker (a round-trip latency added to every byte) and for a
// network that drops every connection at once.
import { connect } from 'node:net';

const BROKER_PATH = '/mq/vedrive';

function answer(socket, status, text) {
  socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

function requestHead(req) {
  const lines = [`${req.method} ${req.url} HTTP/${req.httpVersion}`];
  for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
  return `${lines.join('\r\n')}\r\n\r\n`;
}

// Carries `from`'s bytes to `to`, each chunk `delay()` ms later, in order: one timer per direction drains a
// queue, since timers of different lengths may fire out of the order they were set in.
function forward(from, to, delay) {
  const queue = [];
  let timer = null;
  const drain = () => {
    timer = null;
    while (queue.length && queue[0].due <= Date.now()) {
      const { chunk } = queue.shift();
      if (chunk === null) to.destroyed || to.end();
      else to.destroyed || to.write(chunk);
    }
    if (queue.length) timer = setTimeout(drain, queue[0].due - Date.now());
  };
  const push = (chunk) => {
    // Never earlier than the chunk before it, even when the latency was lowered meanwhile.
    const due = Math.max(Date.now() + delay(), queue.length ? queue[queue.length - 1].due : 0);
    queue.push({ chunk, due });
    if (timer === null) drain();
  };
  from.on('data', push);
  from.on('end', () => push(null));
}

// The ports in turn, starting with the one after the last connection's first choice.
function inTurn(ports, turn) {
  const first = turn % ports.length;
  return [...ports.slice(first), ...ports.slice(0, first)];
}

// onUpgrade is an 'upgrade' listener for http(s) servers; brokerPorts() gives the Web-STOMP ports of the
// nodes that serve. Upgraded sockets are no longer the HTTP server's to close: closeConnections() ends them
// (a cut, as the agent sees it). setLatency(ms) adds ms of round trip to every connection, half each way.
export function createBrokerProxy(brokerPorts, { latencyMs = 0 } = {}) {
  const open = new Set();
  let turn = 0;
  let oneWayMs = latencyMs / 2;
  const delay = () => oneWayMs;
  const onUpgrade = (req, client, head) => {
    client.on('error', () => client.destroy());
    if (req.url.split('?')[0] !== BROKER_PATH) {
      answer(client, 404, 'Not Found');
      return;
    }
    const ports = brokerPorts();
    if (!ports.length) {
      answer(client, 503, 'Service Unavailable');
      return;
    }
    // STOMP frames are small and answered one by one: Nagle's algorithm would hold each back for the
    // peer's delayed acknowledgement.
    client.setNoDelay(true);
    open.add(client);
    let broker = null;
    const tryNode = ([port, ...rest]) => {
      broker = connect({ host: '127.0.0.1', port, noDelay: true });
      let connected = false;
      broker.once('connect', () => {
        connected = true;
        broker.write(requestHead(req));
        if (head.length) broker.write(head);
        forward(client, broker, delay);
        forward(broker, client, delay);
      });
      broker.on('error', () => {
        if (connected || client.destroyed) return;
        if (rest.length) tryNode(rest);
        else answer(client, 502, 'Bad Gateway');
      });
      broker.once('close', () => {
        if (connected) client.destroy();
      });
    };
    tryNode(inTurn(ports, turn++));
    client.once('close', () => {
      open.delete(client);
      broker.destroy();
    });
  };
  // Returns how many it ended.
  const closeConnections = () => {
    const count = open.size;
    for (const socket of open) socket.destroy();
    return count;
  };
  const setLatency = (ms) => {
    if (!Number.isFinite(ms) || ms < 0) throw new Error(`latency must be a number of milliseconds from 0, got ${ms}`);
    oneWayMs = ms / 2;
  };
  const latency = () => oneWayMs * 2;
  return { onUpgrade, closeConnections, setLatency, latency };
}
