// The server side of the broker channel: a STOMP connection (stompjs over ws) that puts procedure requests
// on an agent's queue with reply-to and correlation-id, and hands every reply that comes back to a
// listener. Replies come to a temporary queue of this connection.
import { randomUUID } from 'node:crypto';
import { Client } from '@stomp/stompjs';
import { WebSocket } from 'ws';
import { decodeReply, encodeRequest } from './records.js';

const REPLY_TO = '/temp-queue/replies';
const RECONNECT_DELAY_MS = 2000;

function agentQueue(agentId) {
  return `/amq/queue/agent.${agentId}`;
}

async function fetchToken({ tokenUrl, clientId, clientSecret }) {
  const res = await fetch(tokenUrl, {
    method: 'POST',
    body: new URLSearchParams({ client_id: clientId, client_secret: clientSecret, grant_type: 'client_credentials' }),
  });
  const body = await res.json().catch(() => ({}));
  if (res.status !== 200) {
    throw new Error(`token request to ${tokenUrl} failed: ${res.status} ${body.error ?? ''} ${body.error_description ?? ''}`);
  }
  return body.access_token;
}

export class BrokerSession {
  #client;
  #onReply;
  #closing = false;

  /**
   * brokerUrl: ws(s)://host:port/mq/vedrive; credentials: {tokenUrl, clientId, clientSecret} (a fresh
   * token is the passcode of every connect); ca: PEM text trusted for wss; onReply({correlation_id,
   * reply}) receives each reply; onError(text) hears of broker errors and lost connections.
   */
  constructor({ brokerUrl, credentials, ca, onReply, onError = () => {} }) {
    this.#onReply = onReply;
    this.#client = new Client({
      webSocketFactory: () => new WebSocket(brokerUrl, ['v12.stomp'], ca ? { ca } : {}),
      connectHeaders: { host: '/', login: credentials.clientId },
      beforeConnect: async (client) => {
        client.connectHeaders.passcode = await fetchToken(credentials);
      },
      forceBinaryWSFrames: true,
      heartbeatIncoming: 10000,
      heartbeatOutgoing: 10000,
      reconnectDelay: RECONNECT_DELAY_MS,
      onUnhandledMessage: (message) => this.#deliver(message),
      onStompError: (frame) => onError(`broker error: ${frame.headers.message ?? ''} ${frame.body}`.trim()),
      onWebSocketClose: (event) => {
        if (!this.#closing) onError(`broker connection closed (${event.code})`);
      },
    });
  }

  #deliver(message) {
    let reply;
    try {
      reply = decodeReply(message.binaryBody);
    } catch (error) {
      reply = { undecodable: Buffer.from(message.binaryBody).toString('base64'), error: error.message };
    }
    this.#onReply({ correlation_id: message.headers['correlation-id'] ?? null, reply });
  }

  // Resolves once connected; rejects when the first connection attempt is refused.
  connect(timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no STOMP connection within ${timeoutMs} ms`)), timeoutMs);
      this.#client.onConnect = () => {
        clearTimeout(timer);
        resolve();
      };
      const onStompError = this.#client.onStompError;
      this.#client.onStompError = (frame) => {
        onStompError(frame);
        clearTimeout(timer);
        reject(new Error(`broker refused the connection: ${frame.headers.message ?? frame.body}`));
      };
      this.#client.activate();
    }).finally(() => {
      this.#client.onConnect = () => {};
    });
  }

  // Declares the durable queue an agent subscribes to (subscribing to /queue/NAME creates it), of the
  // broker's queue type ("classic", or "quorum" on a cluster; declaring an existing queue with another type
  // fails); the subscription ends before anything could be put on the queue.
  async declareAgentQueue(agentId, queueType = 'classic') {
    const receipt = randomUUID();
    const delivered = new Promise((resolve) => this.#client.watchForReceipt(receipt, resolve));
    const subscription = this.#client.subscribe(`/queue/agent.${agentId}`, () => {}, {
      durable: 'true',
      'auto-delete': 'false',
      exclusive: 'false',
      ...(queueType !== 'classic' && { 'x-queue-type': queueType }),
      receipt,
    });
    await delivered;
    subscription.unsubscribe();
  }

  /**
   * Sends one request ({procedure, arguments, request_id}) or raw bytes ({raw: Uint8Array}) to the
   * agent's queue. Returns {request_id, correlation_id}.
   */
  sendRequest(agentId, request, correlationId = randomUUID()) {
    const { requestId, body } = request.raw ? { requestId: null, body: request.raw } : encodeRequest(request);
    this.#client.publish({
      destination: agentQueue(agentId),
      binaryBody: body,
      headers: { 'reply-to': REPLY_TO, 'correlation-id': correlationId },
    });
    return { request_id: requestId, correlation_id: correlationId };
  }

  close() {
    this.#closing = true;
    return this.#client.deactivate();
  }
}
