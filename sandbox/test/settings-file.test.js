import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { escapeCertificate, renderSettingsFile, sandboxSettings } from '../driver/settings-file.js';

const state = {
  agent_id: '7',
  env_name: 'sandbox',
  front_door: { http_url: 'http://127.0.0.1:8080', https_url: 'https://127.0.0.1:8443' },
  identity: { token_url: 'http://127.0.0.1:9090/auth/realms/zat/protocol/openid-connect/token' },
  agent_client: { client_id: 'zat-run-agent', client_secret: 'a%b' },
};

describe('agent settings file', () => {
  it('has one section named host^id with the keys the agent reads, percent signs doubled', () => {
    assert.equal(
      sandboxSettings(state),
      [
        '[http://127.0.0.1:8080^7]',
        'host_url = http://127.0.0.1:8080',
        `token_url = ${state.identity.token_url}`,
        'env_id = 7',
        'env_name = sandbox',
        'qte_client_id = zat-run-agent',
        'qte_client_secret = a%%b',
        'verify_ssl = 1',
        '',
      ].join('\n'),
    );
  });

  it('carries the CA on one line with backslash-n escapes for the https variant', () => {
    const pem = '-----BEGIN CERTIFICATE-----\r\nAAA\nBBB\n-----END CERTIFICATE-----\n';
    assert.equal(escapeCertificate(pem), '-----BEGIN CERTIFICATE-----\\nAAA\\nBBB\\n-----END CERTIFICATE-----');
    const text = sandboxSettings(state, { tls: true, caPem: pem });
    assert.match(text, /^\[https:\/\/127\.0\.0\.1:8443\^7\]\n/);
    assert.match(text, /\ncertificate = -----BEGIN CERTIFICATE-----\\nAAA\\nBBB\\n-----END CERTIFICATE-----\n$/);
  });

  it('refuses values it cannot write on one line and missing keys', () => {
    assert.throws(() => renderSettingsFile({ ...state, host_url: 'h', token_url: 't', env_id: '1', env_name: 'a\nb', qte_client_id: 'c', qte_client_secret: 's' }), /one line/);
    assert.throws(() => renderSettingsFile({ host_url: 'h' }), /needs token_url, env_id/);
  });
});
