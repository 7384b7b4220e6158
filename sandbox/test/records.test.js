import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { decode, encode } from '@msgpack/msgpack';
import { decodeRecord, encodeRecord, encodeRequest, isFinalReply } from '../broker-client/records.js';

describe('broker records', () => {
  it('encode requests with bytes as MessagePack bin and keys in wire order', () => {
    const { body } = encodeRequest({ procedure: 'execute_command', arguments: { contents: { $bin: 'AAE=' } }, request_id: 'r1' });
    const record = decode(body);
    assert.deepEqual(Object.keys(record), ['request_id', 'procedure', 'arguments']);
    assert.deepEqual(record.arguments.contents, new Uint8Array([0, 1]));
  });

  it('carry bytes at any depth as base64 both ways, keys in the order given', () => {
    const json = { z: [{ $bin: '' }, { $bin: '/w==' }], a: { $bin: 'AP8K' }, plain: { $bin: 'AA==', other: 1 } };
    const bytes = encodeRecord(json);
    assert.deepEqual(Object.keys(decode(bytes)), ['z', 'a', 'plain']);
    assert.deepEqual(decode(bytes).a, new Uint8Array([0, 255, 10]));
    assert.deepEqual(decodeRecord(bytes), json);
  });

  it('refuse bytes not written as padded base64 rather than send other bytes', () => {
    for (const text of ['00f', 'AP8', 'AP8K!', 'A P8K', 7, null]) {
      assert.throws(() => encodeRecord({ blob: { $bin: text } }), /padded base64/, JSON.stringify(text));
    }
    assert.throws(() => decodeRecord(new Uint8Array([0xc1])));
  });

  it('tell final replies from progress', () => {
    const cases = [
      [{ message_type: 'RESULT', options: { progress: false } }, true],
      [{ message_type: 'RESULT', options: { progress: true } }, false],
      [{ message_type: 'RESULT' }, false],
      [{ message_type: 'ERROR' }, true],
      [{ message_type: 'OTHER' }, false],
    ];
    for (const [reply, final] of cases) assert.equal(isFinalReply(decodeRecord(encode(reply))), final, JSON.stringify(reply));
  });
});
