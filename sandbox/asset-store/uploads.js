// Multipart form uploads of the asset API: text fields collected (a repeated field becomes a list), file
// parts streamed to disk in a fresh folder that the caller removes.
import { randomUUID } from 'node:crypto';
import { createWriteStream } from 'node:fs';
import { mkdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { pipeline } from 'node:stream/promises';
import busboy from 'busboy';
import { Problem } from './problems.js';

/**
 * Reads the multipart body of `req` into `parentDir`/<random>. Resolves to { dir, fields, files, remove() }:
 * `fields` maps a name to its list of values, `files` a field name to the path written.
 */
export async function readUpload(req, parentDir) {
  const dir = join(parentDir, randomUUID());
  await mkdir(dir, { recursive: true });
  const fields = {};
  const files = {};
  const writes = [];
  const remove = () => rm(dir, { recursive: true, force: true });
  try {
    const parser = busboy({ headers: req.headers, limits: { fieldSize: 1024 * 1024 } });
    // No part carries a content type of its own. The parser reports a part without one as text/plain, so
    // only an explicit text/plain slips through.
    const typed = [];
    const checkType = (name, info) => info.mimeType !== 'text/plain' && typed.push(`${name} (${info.mimeType})`);
    parser.on('field', (name, value, info) => {
      checkType(name, info);
      (fields[name] ??= []).push(value);
    });
    parser.on('file', (name, stream, info) => {
      checkType(name, info);
      const path = join(dir, `part-${Object.keys(files).length}`);
      files[name] = path;
      writes.push(pipeline(stream, createWriteStream(path)));
    });
    await pipeline(req, parser);
    await Promise.all(writes);
    if (typed.length > 0) throw new Error(`parts with a content type of their own: ${typed.join(', ')}`);
  } catch (error) {
    await remove();
    throw new Problem(400, null, 'Bad request', `Unreadable multipart upload: ${error.message}`);
  }
  return { dir, fields, files, remove };
}
