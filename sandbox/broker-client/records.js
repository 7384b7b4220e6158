// The records of the broker channel: MessagePack maps on the wire, JSON wherever a person or a test reads
// or writes them. A byte string (MessagePack bin) is {"$bin": "<base64>"} in JSON; every other value is
// plain JSON.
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

// Node's decoder skips what is not base64; taking only text that encodes back the same keeps a typo, or a
// value written in another encoding, from going out as other bytes.
export function bytesFromBase64(text) {
  const bytes = typeof text === 'string' ? Buffer.from(text, 'base64') : null;
  if (bytes === null || bytes.toString('base64') !== text) {
    throw new Error(`bytes must be written as padded base64, got ${JSON.stringify(text)?.slice(0, 40)}`);
  }
  return new Uint8Array(bytes);
}

export function fromJsonValue(value) {
  return mapValues(value, (v) => {
    const isBin = v !== null && typeof v === 'object' && !Array.isArray(v) && Object.keys(v).join() === '$bin';
    return isBin ? bytesFromBase64(v.$bin) : undefined;
  });
}

// Any record given in JSON, its keys in the order given.
export function encodeRecord(json) {
  return encode(fromJsonValue(json));
}

// Throws on bytes that are no MessagePack value.
export function decodeRecord(bytes) {
  return toJsonValue(decode(bytes));
}

// The request record: request_id, procedure, then arguments when there are any.
export function encodeRequest({ procedure, arguments: args, request_id: requestId = randomUUID() }) {
  const record = { request_id: requestId, procedure };
  if (args !== undefined) record.arguments = args;
  return { requestId, body: encodeRecord(record) };
}

// A reply is final when it is an ERROR, or a RESULT that is not marked as progress.
export function isFinalReply(reply) {
  return reply?.message_type === 'ERROR' || (reply?.message_type === 'RESULT' && reply.options?.progress === false);
}
