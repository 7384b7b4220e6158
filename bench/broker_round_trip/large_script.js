// A shell script of `bytes` bytes that exits at once: the shell stops reading at "exit 0", and the comment
// lines after it only make the message large.
export function largeScript(bytes) {
  const head = 'exit 0\n';
  const line = `#${'-'.repeat(99)}\n`;
  return head + line.repeat(Math.ceil((bytes - head.length) / line.length)).slice(0, bytes - head.length);
}
