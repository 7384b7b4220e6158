'use strict';
// MessagePack values as JSON for the line protocol: bytes (bin) are {"$bin": "<hex>"}, everything else is
// plain JSON. Maps decode to objects; tests that care about key order read the raw body_hex instead.
const { encode, decode } = require('@msgpack/msgpack');

function fromJson(value) {
  if (Array.isArray(value)) return value.map(fromJson);
  if (value && typeof value === 'object') {
    const keys = Object.keys(value);
    if (keys.length === 1 && keys[0] === '$bin') return Buffer.from(value.$bin, 'hex');
    const out = {};
    for (const key of keys) out[key] = fromJson(value[key]);
    return out;
  }
  return value;
}

function toJson(value) {
  if (value instanceof Uint8Array) return { $bin: Buffer.from(value).toString('hex') };
  if (Array.isArray(value)) return value.map(toJson);
  if (value && typeof value === 'object') {
    const out = {};
    for (const [key, item] of Object.entries(value)) out[key] = toJson(item);
    return out;
  }
  return value;
}

function encodeJson(value) {
  return Buffer.from(encode(fromJson(value)));
}

function decodeToJson(bytes) {
  try {
    return { body: toJson(decode(bytes)) };
  } catch (error) {
    return { decode_error: String(error.message || error) };
  }
}

module.exports = { encodeJson, decodeToJson };
