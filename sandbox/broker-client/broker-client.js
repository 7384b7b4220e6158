// The broker channel as the server speaks it, for every program here that stands on the broker's far side
// from an agent (the sandbox driver, the test peers, the benchmarks): one STOMP connection (stompjs over ws,
// binary frames, heart-beats both ways) that puts procedure requests on an agent's queue with reply-to and
// correlation-id and reads the replies that come back on a temporary queue. It can also stand in for an
// agent: take the requests of a queue and answer them. Bodies are MessagePack records, read and written in
// their JSON form (records.js).
import { randomUUID } from 'node:crypto';
import { Client } from '@stomp/stompjs';
import { WebSocket } from 'ws';
import { decodeRecord, encodeRecord, encodeRequest } from './records.js';

export const REPLY_TO = '/temp-queue/replies';
const HEARTBEAT_MS = 10000;

export function agentQueue(agentId) {
  return `agent.${agentId}`;
}

// A message as its reader needs it: where it came from, its bytes, and its record in JSON form, or why the
// bytes hold none.
function readMessage(message) {
  const read = {
    destination: message.headers.destination,
    headers: message.headers,
    correlation_id: message.headers['correlation-id'] ?? null,
    reply_to: message.headers['reply-to'] ?? null,
    body: message.binaryBody,
  };
  try {
    read.record = decodeRecord(message.binaryBody);
  } catch (error) {
    read.decode_error = String(error.message ?? error);
  }
  return read;
}

export class BrokerClient {
  #client;
  #firstConnect = null;
  #closing = false;

  /**
   * url: ws(s)://host:port/mq/vedrive; ca: PEM text trusted for wss; login and passcode: the CONNECT
   * credentials, passcode a text or an async function asked before every connection (a fresh token);
   * reconnectDelayMs: the wait before connecting again after a loss, 0 for never. onConnect() runs on every
   * (re)connection, the place for subscriptions; onReply(reply) receives every reply to this connection's
   * requests; onError(text) hears of broker errors, lost connections and failed token requests.
   */
  constructor({ url, ca = null, login, passcode, reconnectDelayMs = 2000, onConnect = () => {}, onReply = () => {}, onError = () => {} }) {
    const askPasscode = typeof passcode === 'function' ? passcode : async () => passcode;
    const fail = (error) => {
      onError(error.message);
      this.#firstConnect?.reject(error);
    };
    this.#client = new Client({
      webSocketFactory: () => new WebSocket(url, ['v12.stomp'], ca ? { ca } : {}),
      connectHeaders: { host: '/', login },
      // A passcode that cannot be had is reported; the connection goes ahead without it, is refused and
      // tried again after the delay.
      beforeConnect: async (client) => {
        client.connectHeaders.passcode = await askPasscode().catch((error) => {
          fail(error);
          return undefined;
        });
      },
      forceBinaryWSFrames: true,
      heartbeatIncoming: HEARTBEAT_MS,
      heartbeatOutgoing: HEARTBEAT_MS,
      reconnectDelay: reconnectDelayMs,
      onConnect: () => {
        onConnect();
        this.#firstConnect?.resolve();
      },
      onUnhandledMessage: (message) => onReply(readMessage(message)),
      onStompError: (frame) => {
        fail(new Error(`broker error: ${frame.headers.message ?? ''} ${frame.body}`.trim()));
      },
      onWebSocketClose: (event) => {
        if (!this.#closing) onError(`broker connection closed (${event.code})`);
      },
    });
  }

  // Resolves once connected; rejects when the first attempt is refused or none succeeds within the time.
  connect(timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no STOMP connection within ${timeoutMs} ms`)), timeoutMs);
      this.#firstConnect = {
        resolve: () => {
          clearTimeout(timer);
          resolve();
        },
        reject: (error) => {
          clearTimeout(timer);
          reject(error);
        },
      };
      this.#client.activate();
    }).finally(() => {
      this.#firstConnect = null;
    });
  }

  // Resolves once the broker confirms it has the message (a receipt).
  publish(destination, body, headers = {}) {
    const receipt = randomUUID();
    const confirmed = new Promise((resolve) => this.#client.watchForReceipt(receipt, resolve));
    this.#client.publish({ destination, binaryBody: body, headers: { ...headers, receipt } });
    return confirmed;
  }

  /**
   * Puts a request on a queue, persistent, its replies to come to replyTo: a procedure request
   * ({procedure, arguments?, request_id?}, a fresh request ID when it has none) or exact bytes ({body}).
   * Returns {requestId (null for bytes), correlationId, confirmed: resolves once the broker has it}.
   */
  sendRequest(queue, request, { correlationId = randomUUID(), replyTo = REPLY_TO } = {}) {
    const { requestId, body } = request.body !== undefined ? { requestId: null, body: request.body } : encodeRequest(request);
    const headers = { 'reply-to': replyTo, 'correlation-id': String(correlationId), persistent: 'true' };
    return { requestId, correlationId, confirmed: this.publish(`/amq/queue/${queue}`, body, headers) };
  }

  // Messages of a destination other than this connection's replies, each read as a reply is.
  subscribe(destination, onMessage, headers = {}) {
    return this.#client.subscribe(destination, (message) => onMessage(readMessage(message)), headers);
  }

  // Standing in for an agent: every request of the queue, read, with ack() to acknowledge it.
  takeRequests(queue, onRequest) {
    return this.#client.subscribe(
      `/amq/queue/${queue}`,
      (message) => onRequest({ ...readMessage(message), ack: () => message.ack() }),
      { ack: 'client-individual' },
    );
  }

  // Answers a request taken with takeRequests; resolves once the broker has the reply.
  sendReply(request, record) {
    return this.publish(request.reply_to, encodeRecord(record), { 'correlation-id': request.correlation_id });
  }

  // Declares the durable queue an agent subscribes to (subscribing to /queue/NAME creates it), of the
  // broker's queue type ("classic", or "quorum" on a cluster; declaring an existing queue with another type
  // fails); the subscription ends before anything could be put on the queue.
  async declareQueue(queue, queueType = 'classic') {
    const receipt = randomUUID();
    const declared = new Promise((resolve) => this.#client.watchForReceipt(receipt, resolve));
    const subscription = this.#client.subscribe(`/queue/${queue}`, () => {}, {
      durable: 'true',
      'auto-delete': 'false',
      exclusive: 'false',
      ...(queueType !== 'classic' && { 'x-queue-type': queueType }),
      receipt,
    });
    await declared;
    subscription.unsubscribe();
  }

  close() {
    this.#closing = true;
    return this.#client.deactivate();
  }
}
