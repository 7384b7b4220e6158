// Unpacking of uploaded gzip tar archives. An archive is checked whole before anything is written: only
// regular files and folders, every path relative and inside the target, never the client's bookkeeping
// folder ".zev". Anything else refuses the upload as an illegal archive.
import { createReadStream } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { posix } from 'node:path';
import { createGunzip } from 'node:zlib';
import { extract, list } from 'tar';
import { problems } from './problems.js';

const BOOKKEEPING = '.zev';

// The member's path in "/" form without "./" and trailing "/", or null when it leaves the folder.
function memberPath(path) {
  if (path.startsWith('/') || /^[A-Za-z]:/.test(path) || path.includes('\\')) return null;
  const normal = posix.normalize(path).replace(/\/+$/, '');
  if (normal === '..' || normal.startsWith('../')) return null;
  return normal;
}

// An archive without members is end-of-archive blocks only, which the tar reader takes for no archive.
async function isEmptyArchive(archive) {
  try {
    for await (const chunk of createReadStream(archive).pipe(createGunzip())) {
      if (chunk.some((byte) => byte !== 0)) return false;
    }
    return true;
  } catch {
    return false;
  }
}

/** The file paths of the archive, in member order; IllegalTar problem for any member not allowed. */
export async function archiveFiles(archive) {
  const files = [];
  let refusal = null;
  try {
    await list({
      file: archive,
      strict: true,
      onReadEntry: (entry) => {
        const path = memberPath(entry.path);
        if (refusal || (path === '.' && entry.type === 'Directory')) return;
        if (path === null) refusal = `member ${entry.path} leaves the asset folder`;
        else if (path === BOOKKEEPING || path.startsWith(`${BOOKKEEPING}/`)) refusal = `member ${entry.path} is bookkeeping`;
        else if (entry.type === 'File' || entry.type === 'OldFile') files.push(path);
        else if (entry.type !== 'Directory') refusal = `member ${entry.path} is a ${entry.type}, not a file`;
      },
    });
  } catch (error) {
    if (error.code === 'TAR_BAD_ARCHIVE' && (await isEmptyArchive(archive))) return [];
    throw problems.illegalTar(`Not a gzip tar archive: ${error.message}`);
  }
  if (refusal) throw problems.illegalTar(`Illegal archive: ${refusal}`);
  return files;
}

/** Checks the archive and unpacks it into `dir`; resolves to its file paths. */
export async function unpackArchive(archive, dir) {
  const files = await archiveFiles(archive);
  await mkdir(dir, { recursive: true });
  if (files.length > 0) await extract({ file: archive, cwd: dir, strict: true, preservePaths: false, noChmod: true });
  return files;
}
