// Procedure requests and replies of the broker channel: MessagePack maps on the wire, JSON at the
// driver's edges. Byte strings (MessagePack bin) appear in JSON as {"$bin": "<base64>"}.
import { randomUUID } from 'node:crypto';
import { decode, encode } from '@msgpack/msgpack';

function mapValues(value, convert) {
  const converted = convert(value);
  if (converted !== undefined) return converted;
  if (Array.isArray(value)) return value.map((v) => mapValues(v, convert));
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, mapValues(v, convert)]));
  }
  return value;
}

export function toJsonValue(value) {
  return mapValues(value, (v) => (v instanceof Uint8Array ? { $bin: Buffer.from(v).toString('base64') } : undefined));
}

export function fromJsonValue(value) {
  return mapValues(value, (v) => {
    const isBin = v !== null && typeof v === 'object' && !Array.isArray(v) && Object.keys(v).join() === '$bin';
    return isBin ? new Uint8Array(Buffer.from(v.$bin, 'base64')) : undefined;
  });
}

// The request record: request_id, procedure, then arguments when there are any.
export function encodeRequest({ procedure, arguments: args, request_id: requestId = randomUUID() }) {
  const record = { request_id: requestId, procedure };
  if (args !== undefined) record.arguments = fromJsonValue(args);
  return { requestId, body: encode(record) };
}

export function decodeReply(bytes) {
  return toJsonValue(decode(bytes));
}

// A reply is final when it is an ERROR, or a RESULT that is not marked as progress.
export function isFinalReply(reply) {
  return reply?.message_type === 'ERROR' || (reply?.message_type === 'RESULT' && reply.options?.progress === false);
}
