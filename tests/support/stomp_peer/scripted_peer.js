// A scripted STOMP-over-WebSocket server, for what the real broker cannot show on demand: a refused CONNECT,
// the "not_found" ERROR frame, missing or wrong receipts, silent heart-beats.
//
// node scripted_peer.js [--connect accept|refuse] [--receipts normal|none|wrong]
//                       [--on-subscribe not_found] [--heartbeat SX,SY] [--send-heartbeats MS]
// --connect refuse answers CONNECT with "ERROR message:Bad CONNECT" and leaves the socket open, as the broker
// does. --heartbeat sets the CONNECTED heart-beat header (default: the client's own values swapped); the peer
// sends heart-beats only with --send-heartbeats. --receipts wrong answers SENDs with a receipt-id of its own
// making, --receipts none leaves them unconfirmed; other frames are always confirmed. --on-subscribe answers the
// SUBSCRIBE with an ERROR frame of that message instead of its receipt.
// Events (stdout): {"event":"listening","port":N}, {"event":"open"}, {"event":"heartbeat"},
//   {"event":"frame","command":...,"headers":{...},"body_hex":"..."} for each frame received,
//   {"event":"closed","code":N,"reason":"..."}.
// Commands (stdin): {"cmd":"frame","command":"MESSAGE","headers":{...},"body_hex":"..."} to every client;
//   {"cmd":"raw","data_hex":"...","text":false} one WebSocket message of these bytes; {"cmd":"close"};
//   {"cmd":"on-subscribe","message":"..."} answers later SUBSCRIBEs as --on-subscribe does ("" confirms them);
//   {"cmd":"stop-reading"} stops reading from every client's socket, as a peer that hangs would.
import { WebSocketServer } from 'ws';
import { emit, onCommand, option } from './json_lines.js';
import { encodeFrame, parseFrame } from './stomp_frames.js';

const connectMode = option('connect', 'accept');
const receipts = option('receipts', 'normal');
let onSubscribe = option('on-subscribe', '');
const heartbeat = option('heartbeat', '');
const sendHeartbeats = Number(option('send-heartbeats', '0'));

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
const clients = new Set();

function answer(socket, frame) {
  const send = (command, headers, body) => socket.send(encodeFrame(command, headers, body));
  if (frame.command === 'CONNECT' || frame.command === 'STOMP') {
    if (connectMode === 'refuse') {
      send('ERROR', { message: 'Bad CONNECT', 'content-type': 'text/plain' }, Buffer.from('Access refused for user'));
      return;
    }
    const [cx, cy] = (frame.headers['heart-beat'] || '0,0').split(',');
    send('CONNECTED', { server: 'scripted-peer', version: '1.2', 'heart-beat': heartbeat || `${cy},${cx}` });
    if (sendHeartbeats > 0) {
      const timer = setInterval(() => socket.send(Buffer.from('\n')), sendHeartbeats);
      socket.on('close', () => clearInterval(timer));
    }
  } else if (frame.command === 'SUBSCRIBE' && onSubscribe) {
    send('ERROR', { message: onSubscribe, 'content-type': 'text/plain' }, Buffer.from(`no queue ${frame.headers.destination}`));
    return;
  }
  const receipt = frame.headers.receipt;
  const mode = frame.command === 'SEND' ? receipts : 'normal';
  if (receipt && frame.command !== 'DISCONNECT' && mode !== 'none') {
    send('RECEIPT', { 'receipt-id': mode === 'wrong' ? `not-${receipt}` : receipt });
  }
}

server.on('connection', (socket) => {
  clients.add(socket);
  emit({ event: 'open' });
  socket.on('message', (data) => {
    const frame = parseFrame(data);
    if (!frame) {
      emit({ event: 'heartbeat' });
      return;
    }
    emit({ event: 'frame', command: frame.command, headers: frame.headers, body_hex: frame.body.toString('hex') });
    answer(socket, frame);
  });
  socket.on('close', (code, reason) => {
    clients.delete(socket);
    emit({ event: 'closed', code, reason: reason.toString() });
  });
});

server.on('listening', () => emit({ event: 'listening', port: server.address().port }));

onCommand((command) => {
  let data;
  if (command.cmd === 'frame') {
    data = encodeFrame(command.command, command.headers || {}, Buffer.from(command.body_hex || '', 'hex'));
  } else if (command.cmd === 'raw') {
    data = Buffer.from(command.data_hex, 'hex');
  } else if (command.cmd === 'stop-reading') {
    for (const socket of clients) socket._socket.pause();
    emit({ event: 'stopped-reading' });
    return;
  } else if (command.cmd === 'on-subscribe') {
    onSubscribe = command.message;
    return;
  } else if (command.cmd === 'close') {
    for (const socket of clients) socket.close(1000, 'closed by the test');
    return;
  } else {
    throw new Error(`unknown command ${command.cmd}`);
  }
  for (const socket of clients) socket.send(command.text ? data.toString('utf8') : data);
});
