// GET /assets/{asset id}/{version id}/files/{local path}: the file store. Served without a bearer token,
// as the client sends none for file transfers. Honours the file faults.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import express from 'express';
import { problems, sendProblem } from './problems.js';

function sendDamaged(res, file, size, fault) {
  res.set('Content-Length', String(size)).type('application/octet-stream');
  if (fault.kind === 'truncate') {
    const stream = createReadStream(file, { start: 0, end: Math.max(0, fault.bytes - 1) });
    stream.on('data', (chunk) => res.write(chunk));
    stream.on('end', () => res.socket?.destroy());
    return;
  }
  const chunks = [];
  createReadStream(file)
    .on('data', (chunk) => chunks.push(chunk))
    .on('end', () => {
      const body = Buffer.concat(chunks);
      for (let i = 0; i < body.length; i++) body[i] ^= 0x5a;
      res.end(body);
    });
}

export function fileRoutes(store, faults, counters) {
  const router = express.Router();
  router.get('/assets/:assetId/:versionId/files/*path', async (req, res) => {
    counters.file_requests += 1;
    const localPath = [].concat(req.params.path).join('/');
    try {
      const version = store.versionById(req.params.versionId);
      if (version.assetId !== req.params.assetId.toLowerCase()) throw problems.notFound(`File ${localPath}`);
      const asset = store.assetOf(version);
      if (asset.is_archived) throw problems.archived(asset.name);
      const file = store.filePath(version, localPath);
      if (!file) throw problems.notFound(`File ${localPath}`);
      const fault = faults.fileFault(localPath);
      if (fault?.kind === 'stall') return;
      if (fault?.kind === 'file_status') {
        res.status(fault.status).type('text/plain').send(`sandbox fault: ${fault.status}`);
        return;
      }
      const { size } = await stat(file);
      counters.file_bytes += size;
      if (fault) {
        sendDamaged(res, file, size, fault);
        return;
      }
      res.set('Content-Length', String(size)).type('application/octet-stream');
      createReadStream(file).pipe(res);
    } catch (error) {
      if (!error.status) throw error;
      sendProblem(res, error);
    }
  });
  return router;
}
