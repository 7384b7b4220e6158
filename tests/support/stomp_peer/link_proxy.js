// The link between an agent and a broker's Web-STOMP port, through the sandbox's broker proxy: it can make
// the broker distant, cut every connection, and stand for a broker that is out of reach.
//
// node link_proxy.js --target PORT [--latency-ms N]
// Events (stdout): {"event":"listening","port":N}; {"event":"done","cmd":...} after each command.
// Commands (stdin): {"cmd":"latency","ms":N} round trip added from now on; {"cmd":"cut"} ends every connection;
//   {"cmd":"down"} cuts and answers every new connection with 503 until {"cmd":"up"}.
import { once } from 'node:events';
import { createServer } from 'node:http';
import { createBrokerProxy } from '../../../sandbox/front-door/broker-proxy.js';
import { emit, onCommand, option } from './json_lines.js';

const target = Number(option('target'));
let reachable = true;
const proxy = createBrokerProxy(() => (reachable ? [target] : []), { latencyMs: Number(option('latency-ms', '0')) });
const server = createServer((_req, res) => res.writeHead(404).end());
server.on('upgrade', proxy.onUpgrade);
server.listen(0, '127.0.0.1');
await once(server, 'listening');
emit({ event: 'listening', port: server.address().port });

onCommand((command) => {
  if (command.cmd === 'latency') {
    proxy.setLatency(command.ms);
  } else if (command.cmd === 'cut') {
    proxy.closeConnections();
  } else if (command.cmd === 'down') {
    reachable = false;
    proxy.closeConnections();
  } else if (command.cmd === 'up') {
    reachable = true;
  } else {
    throw new Error(`unknown command ${command.cmd}`);
  }
  emit({ event: 'done', cmd: command.cmd });
});
