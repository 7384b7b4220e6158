'use strict';
// The server side of the broker channel, over the real broker: puts MessagePack requests on agent queues
// with reply-to and correlation-id, and reports every reply that comes back.
//
// node server_side.js --url ws://127.0.0.1:PORT/mq/vedrive --login USER --passcode PASS [--ca CA.pem]
//                     [--subscribe DESTINATION]...
// Events (stdout): {"event":"connected"} on each (re)connection;
//   {"event":"reply","destination":...,"headers":{...},"body_hex":"...","body":<JSON>|"decode_error":"..."}
//   for each message received on /temp-queue/replies or a --subscribe destination;
//   {"event":"published","correlation_id":...} once the broker confirmed a publish (receipt).
// Commands (stdin):
//   {"cmd":"request","queue":"agent.ID","correlation_id":"c1","request":{...},"reply_to":"/temp-queue/replies"}
//     encodes "request" (bin values as {"$bin":"hex"}) and sends it to /amq/queue/agent.ID
//   {"cmd":"publish","destination":"...","body_hex":"...","headers":{...}}  sends these exact bytes
//   {"cmd":"quit"}
const { Client } = require('@stomp/stompjs');
const WebSocket = require('ws');
const fs = require('fs');
const crypto = require('crypto');
const { emit, onCommand, option, options } = require('./json_lines');
const { encodeJson, decodeToJson } = require('./msgpack_json');

const url = option('url');
const ca = option('ca');
const extraSubscriptions = options('subscribe');
const DEFAULT_REPLY_TO = '/temp-queue/replies';

function report(message) {
  emit({
    event: 'reply',
    destination: message.headers.destination,
    headers: message.headers,
    body_hex: Buffer.from(message.binaryBody).toString('hex'),
    ...decodeToJson(message.binaryBody),
  });
}

const client = new Client({
  webSocketFactory: () => new WebSocket(url, ['v12.stomp'], ca ? { ca: fs.readFileSync(ca) } : {}),
  connectHeaders: { login: option('login', ''), passcode: option('passcode', ''), host: '/' },
  forceBinaryWSFrames: true,
  heartbeatIncoming: 10000,
  heartbeatOutgoing: 10000,
  reconnectDelay: 200,
  onConnect: () => {
    for (const destination of extraSubscriptions) client.subscribe(destination, report);
    emit({ event: 'connected' });
  },
  onUnhandledMessage: report,
  onStompError: (frame) => emit({ event: 'stomp_error', headers: frame.headers, body: frame.body }),
});

function publish(destination, body, headers) {
  const receipt = crypto.randomUUID();
  return new Promise((resolve) => {
    client.watchForReceipt(receipt, () => resolve());
    client.publish({ destination, binaryBody: body, headers: { ...headers, receipt } });
  });
}

onCommand(async (command) => {
  if (command.cmd === 'request') {
    const headers = {
      'reply-to': command.reply_to || DEFAULT_REPLY_TO,
      'correlation-id': String(command.correlation_id),
      persistent: 'true',
    };
    await publish(`/amq/queue/${command.queue}`, encodeJson(command.request), headers);
    emit({ event: 'published', correlation_id: command.correlation_id });
  } else if (command.cmd === 'publish') {
    const headers = { 'reply-to': DEFAULT_REPLY_TO, ...(command.headers || {}) };
    await publish(command.destination, Buffer.from(command.body_hex || '', 'hex'), headers);
    emit({ event: 'published', correlation_id: headers['correlation-id'] });
  } else if (command.cmd === 'quit') {
    await client.deactivate();
    process.exit(0);
  } else {
    throw new Error(`unknown command ${command.cmd}`);
  }
});

client.activate();
