// The line protocol between a test and a peer: one JSON object per line on standard input (commands) and
// standard output (events).
import { createInterface } from 'node:readline';

export function emit(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

export function onCommand(handler) {
  const lines = createInterface({ input: process.stdin });
  lines.on('line', async (line) => {
    if (!line.trim()) return;
    try {
      await handler(JSON.parse(line));
    } catch (error) {
      emit({ event: 'error', message: String(error && error.stack || error), line });
    }
  });
  // The test that started us is gone: leave with it.
  lines.on('close', () => process.exit(0));
}

export function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

export function options(name) {
  const out = [];
  process.argv.forEach((arg, i) => {
    if (arg === `--${name}` && i + 1 < process.argv.length) out.push(process.argv[i + 1]);
  });
  return out;
}
