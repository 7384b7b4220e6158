// Follows the requests a driver sent until each has its final reply, printing every event as it happens:
// one JSON object per line for programs, or short readable lines for a terminal.
import { isFinalReply } from '../broker-client/records.js';

function textLine(event) {
  switch (event.event) {
    case 'sent':
      return `> ${event.procedure ?? '(raw bytes)'} sent, request_id=${event.request_id} correlation_id=${event.correlation_id}`;
    case 'reply': {
      const { reply } = event;
      if (reply.message_type === 'ERROR') {
        const { title, instance } = reply.error_details ?? {};
        return `! ERROR ${title}: ${instance}`;
      }
      if (reply.message_type !== 'RESULT') return `? ${JSON.stringify(reply)}`;
      // Streamed output arrives one line at a time with its line feed; the terminal adds its own.
      const output = typeof reply.details?.output === 'string' ? reply.details.output.replace(/\r?\n$/, '') : reply.details?.output;
      const detail = output !== undefined ? output : JSON.stringify(reply.details);
      return reply.options?.progress ? `. ${output ?? 'working...'}` : `= RESULT ${detail}`;
    }
    case 'timeout':
      return `x no reply for ${event.seconds} s; still waiting for ${event.pending.join(', ')}`;
    default:
      return `* ${event.message ?? JSON.stringify(event)}`;
  }
}

export class ReplyTracker {
  #pending = new Map();
  #print;
  #timeoutSeconds;
  #timer = null;
  #settle = null;
  #sawError = false;

  constructor({ format = 'json', timeoutSeconds = 60, output = process.stdout }) {
    this.#timeoutSeconds = timeoutSeconds;
    this.#print = (event) => output.write(`${format === 'text' ? textLine(event) : JSON.stringify(event)}\n`);
  }

  note(event) {
    this.#print(event);
  }

  sent({ procedure, request_id: requestId, correlation_id: correlationId }, awaitReply = true) {
    this.#print({ event: 'sent', procedure, request_id: requestId, correlation_id: correlationId });
    if (awaitReply) this.#pending.set(correlationId, requestId);
    this.#restartTimer();
  }

  replied({ correlation_id: correlationId, reply }) {
    this.#print({ event: 'reply', correlation_id: correlationId, reply });
    if (reply.message_type === 'ERROR') this.#sawError = true;
    if (isFinalReply(reply)) this.#pending.delete(correlationId);
    this.#restartTimer();
    this.#maybeSettle();
  }

  // Resolves to 0 when every awaited request got its final reply (1 if one was an ERROR), or 3 when no
  // reply came for the timeout while some were still pending.
  finished() {
    return new Promise((resolve) => {
      this.#settle = resolve;
      this.#restartTimer();
      this.#maybeSettle();
    });
  }

  #maybeSettle() {
    if (this.#settle && this.#pending.size === 0) this.#end(this.#sawError ? 1 : 0);
  }

  #restartTimer() {
    clearTimeout(this.#timer);
    if (!this.#settle) return;
    this.#timer = setTimeout(() => {
      this.#print({ event: 'timeout', seconds: this.#timeoutSeconds, pending: [...this.#pending.keys()] });
      this.#end(3);
    }, this.#timeoutSeconds * 1000);
  }

  #end(code) {
    clearTimeout(this.#timer);
    const settle = this.#settle;
    this.#settle = null;
    settle?.(code);
  }
}
