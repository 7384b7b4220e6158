// The server side of the broker channel, over the real broker, through the sandbox's broker client: puts
// MessagePack requests on agent queues with reply-to and correlation-id, and reports every reply that comes
// back.
//
// node server_side.js --url ws://127.0.0.1:PORT/mq/vedrive --login USER --passcode PASS [--ca CA.pem]
//                     [--subscribe DESTINATION]...
// Events (stdout): {"event":"connected"} on each (re)connection;
//   {"event":"reply","destination":...,"headers":{...},"body_hex":"...","body":<JSON>|"decode_error":"..."}
//   for each message received on /temp-queue/replies or a --subscribe destination;
//   {"event":"published","correlation_id":...} once the broker confirmed a publish (receipt);
//   {"event":"notice","message":...} for broker errors and lost connections.
// Commands (stdin):
//   {"cmd":"request","queue":"agent.ID","correlation_id":"c1","request":{...},"reply_to":"/temp-queue/replies"}
//     encodes "request" as given (bin values as {"$bin":"<base64>"}) and sends it to /amq/queue/agent.ID
//   {"cmd":"publish","destination":"...","body_hex":"...","headers":{...}}  sends these exact bytes
//   {"cmd":"quit"}
import { readFileSync } from 'node:fs';
import { BrokerClient, REPLY_TO } from '../../../sandbox/broker-client/broker-client.js';
import { encodeRecord } from '../../../sandbox/broker-client/records.js';
import { emit, onCommand, option, options } from './json_lines.js';

// Long enough for a broker that is still starting; a refused login fails at once.
const CONNECT_TIMEOUT_MS = 60000;
const ca = option('ca');
const extraSubscriptions = options('subscribe');

function report({ destination, headers, body, record, decode_error: decodeError }) {
  const content = record !== undefined ? { body: record } : { decode_error: decodeError };
  emit({ event: 'reply', destination, headers, body_hex: Buffer.from(body).toString('hex'), ...content });
}

const client = new BrokerClient({
  url: option('url'),
  ca: ca ? readFileSync(ca) : null,
  login: option('login', ''),
  passcode: option('passcode', ''),
  reconnectDelayMs: 200,
  onConnect: () => {
    for (const destination of extraSubscriptions) client.subscribe(destination, report);
    emit({ event: 'connected' });
  },
  onReply: report,
  onError: (message) => emit({ event: 'notice', message }),
});

onCommand(async (command) => {
  if (command.cmd === 'request') {
    const { confirmed } = client.sendRequest(command.queue, { body: encodeRecord(command.request) }, {
      correlationId: command.correlation_id,
      replyTo: command.reply_to || REPLY_TO,
    });
    await confirmed;
    emit({ event: 'published', correlation_id: command.correlation_id });
  } else if (command.cmd === 'publish') {
    const headers = { 'reply-to': REPLY_TO, ...(command.headers || {}) };
    await client.publish(command.destination, Buffer.from(command.body_hex || '', 'hex'), headers);
    emit({ event: 'published', correlation_id: headers['correlation-id'] });
  } else if (command.cmd === 'quit') {
    await client.close();
    process.exit(0);
  } else {
    throw new Error(`unknown command ${command.cmd}`);
  }
});

client.connect(CONNECT_TIMEOUT_MS).catch((error) => emit({ event: 'error', message: error.message }));
