// The realm's RS256 signing key: generated per start, or kept in a file so that its public half (handed to
// the broker as PEM) stays valid when the identity server restarts.
import { createPublicKey } from 'node:crypto';
import { readFile, rename, writeFile } from 'node:fs/promises';
import { exportJWK, generateKeyPair } from 'jose';

// A new private JWK for the realm; also what a key rotation adds.
export async function generateSigningKey(keyId) {
  const { privateKey } = await generateKeyPair('RS256', { extractable: true });
  return { ...(await exportJWK(privateKey)), kid: keyId, alg: 'RS256', use: 'sig' };
}

async function readKeyFile(file) {
  try {
    return JSON.parse(await readFile(file, 'utf8'));
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw new Error(`signing key file ${file} is unreadable: ${error.message}`, { cause: error });
  }
}

async function writeKeyFile(file, jwk) {
  const partial = `${file}.partial`;
  await writeFile(partial, JSON.stringify(jwk), { mode: 0o600 });
  await rename(partial, file);
}

// A private JWK with "kid", "alg" and "use": "sig" (Keycloak marks its realm keys for signing).
export async function loadSigningKey({ key_id: keyId, signing_key_file: file }) {
  if (!file) return generateSigningKey(keyId);
  const stored = await readKeyFile(file);
  if (stored) return stored;
  const jwk = await generateSigningKey(keyId);
  await writeKeyFile(file, jwk);
  return jwk;
}

export function publicKeyPem(jwk) {
  const { kty, n, e } = jwk;
  return createPublicKey({ key: { kty, n, e }, format: 'jwk' }).export({ type: 'spki', format: 'pem' });
}
