// The agent's environment settings file (.ini) as the ZAT server hands it out: one section named
// "{host_url}^{env_id}" with the keys the agent reads.
const KEYS = ['host_url', 'token_url', 'env_id', 'env_name', 'qte_client_id', 'qte_client_secret', 'verify_ssl', 'certificate'];

// The agent's INI reader interpolates "%"; a literal one is written doubled.
function iniValue(value) {
  const text = String(value);
  if (/[\r\n]/.test(text)) throw new Error(`settings value must be one line: ${JSON.stringify(text.slice(0, 40))}`);
  return text.replaceAll('%', '%%');
}

// PEM text on one line, each line break written as backslash-n.
export function escapeCertificate(pem) {
  return pem.trimEnd().replace(/\r?\n/g, '\\n');
}

export function renderSettingsFile(settings) {
  const missing = KEYS.slice(0, 6).filter((k) => settings[k] === undefined || settings[k] === '');
  if (missing.length) throw new Error(`settings file needs ${missing.join(', ')}`);
  const hostUrl = String(settings.host_url).replace(/\/+$/, '');
  const lines = [`[${hostUrl}^${settings.env_id}]`];
  for (const key of KEYS) {
    if (settings[key] !== undefined && settings[key] !== null) lines.push(`${key} = ${iniValue(settings[key])}`);
  }
  return `${lines.join('\n')}\n`;
}

// The settings file for an agent of the running sandbox: plain (ws) or through the TLS front door (wss),
// trusting exactly the sandbox CA (caPem).
export function sandboxSettings(state, { tls = false, caPem = null } = {}) {
  if (tls && !caPem) throw new Error('the https settings file needs the sandbox CA');
  return renderSettingsFile({
    host_url: tls ? state.front_door.https_url : state.front_door.http_url,
    token_url: state.identity.token_url,
    env_id: state.agent_id,
    env_name: state.env_name,
    qte_client_id: state.agent_client.client_id,
    qte_client_secret: state.agent_client.client_secret,
    verify_ssl: 1,
    certificate: tls ? escapeCertificate(caPem) : undefined,
  });
}
