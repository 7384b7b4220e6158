// Serves the git repositories under a folder over HTTP through `git http-backend`, answering only
// requests with the basic-auth credentials it was given.
// Usage: node git_http_server.js <project-root> <user> <password>
// Prints "listening <port>" once it accepts connections on 127.0.0.1, and nothing after that.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';

const [root, user, password] = process.argv.slice(2);
const expected = 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64');

function cgiEnvironment(req) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const env = {
    PATH: process.env.PATH,
    GIT_PROJECT_ROOT: root,
    GIT_HTTP_EXPORT_ALL: '1',
    REQUEST_METHOD: req.method,
    PATH_INFO: decodeURIComponent(url.pathname),
    QUERY_STRING: url.search.slice(1),
    CONTENT_TYPE: req.headers['content-type'] || '',
    REMOTE_USER: user,
    REMOTE_ADDR: '127.0.0.1',
  };
  if (req.headers['content-length']) env.CONTENT_LENGTH = req.headers['content-length'];
  for (const [name, value] of Object.entries(req.headers))
    env['HTTP_' + name.toUpperCase().replace(/-/g, '_')] = value;
  return env;
}

// Splits the CGI header block from the body and sends both on.
function relay(cgi, res) {
  let pending = Buffer.alloc(0);
  let headersSent = false;
  cgi.stdout.on('data', (chunk) => {
    if (headersSent) return res.write(chunk);
    pending = Buffer.concat([pending, chunk]);
    const text = pending.toString('latin1');
    const match = /\r?\n\r?\n/.exec(text);
    if (!match) return;
    let status = 200;
    const headers = {};
    for (const line of text.slice(0, match.index).split(/\r?\n/)) {
      const colon = line.indexOf(':');
      const name = line.slice(0, colon).trim();
      const value = line.slice(colon + 1).trim();
      if (name.toLowerCase() === 'status') status = parseInt(value, 10);
      else headers[name] = value;
    }
    res.writeHead(status, headers);
    headersSent = true;
    res.write(pending.subarray(match.index + match[0].length));
  });
  cgi.stdout.on('end', () => res.end());
}

const server = createServer((req, res) => {
  if (req.headers.authorization !== expected) {
    res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="git"' });
    res.end();
    req.resume();
    return;
  }
  const cgi = spawn('git', ['http-backend'], { env: cgiEnvironment(req), stdio: ['pipe', 'pipe', 'ignore'] });
  req.pipe(cgi.stdin);
  relay(cgi, res);
});
server.listen(0, '127.0.0.1', () => console.log(`listening ${server.address().port}`));
