// Minimal STOMP 1.2 frame reading and writing for the scripted peer (one frame per WebSocket message, as
// the broker sends them).
const ESCAPES = { '\\\\': '\\', '\\r': '\r', '\\n': '\n', '\\c': ':' };

function unescape(text) {
  return text.replace(/\\[\\rnc]/g, (m) => ESCAPES[m]);
}

function escape(text) {
  return String(text).replace(/\\/g, '\\\\').replace(/\r/g, '\\r').replace(/\n/g, '\\n').replace(/:/g, '\\c');
}

// Returns {command, headers, body} or null for a heart-beat.
export function parseFrame(data) {
  const bytes = Buffer.from(data);
  let start = 0;
  while (start < bytes.length && (bytes[start] === 0x0a || bytes[start] === 0x0d)) start++;
  if (start === bytes.length) return null;
  const headerEnd = bytes.indexOf('\n\n', start);
  const lines = bytes.subarray(start, headerEnd).toString('utf8').split('\n').map((l) => l.replace(/\r$/, ''));
  const command = lines.shift();
  const raw = command === 'CONNECT' || command === 'CONNECTED';
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(':');
    const name = raw ? line.slice(0, colon) : unescape(line.slice(0, colon));
    if (!(name in headers)) headers[name] = raw ? line.slice(colon + 1) : unescape(line.slice(colon + 1));
  }
  const bodyStart = headerEnd + 2;
  const length = headers['content-length'] !== undefined ? Number(headers['content-length']) : bytes.indexOf(0, bodyStart) - bodyStart;
  return { command, headers, body: bytes.subarray(bodyStart, bodyStart + length) };
}

export function encodeFrame(command, headers = {}, body = Buffer.alloc(0)) {
  const raw = command === 'CONNECTED';
  let head = `${command}\n`;
  for (const [name, value] of Object.entries(headers)) {
    head += raw ? `${name}:${value}\n` : `${escape(name)}:${escape(value)}\n`;
  }
  if (body.length) head += `content-length:${body.length}\n`;
  return Buffer.concat([Buffer.from(head + '\n'), body, Buffer.from([0, 0x0a])]);
}
