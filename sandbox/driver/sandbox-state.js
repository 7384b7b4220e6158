// The running sandbox's description, written by sandbox/start.js and read by the driver: where the front
// door, broker and identity server listen, the agent's ID and the clients' credentials. It holds secrets,
// so it is readable by its owner only.
import { readFile, writeFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

export const DEFAULT_STATE_DIR = fileURLToPath(new URL('../.run/', import.meta.url));

export function statePath(explicit) {
  return explicit ?? process.env.ZAT_SANDBOX_STATE ?? `${DEFAULT_STATE_DIR}sandbox.json`;
}

export async function readState(file) {
  try {
    return JSON.parse(await readFile(file, 'utf8'));
  } catch (error) {
    throw new Error(`cannot read the sandbox state ${file} (is sandbox/start.js running?): ${error.message}`, {
      cause: error,
    });
  }
}

export async function writeState(file, state) {
  await writeFile(file, `${JSON.stringify(state, null, 2)}\n`, { mode: 0o600 });
}
