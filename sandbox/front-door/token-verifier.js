// Checks bearer tokens the way a resource server of the realm does: RS256 signature against the realm's
// published keys, issuer, audience and lifetime.
import { createRemoteJWKSet, jwtVerify } from 'jose';

export class InvalidToken extends Error {}

export function createTokenVerifier({ realmUrl, audience = 'zat' }) {
  const keys = createRemoteJWKSet(new URL(`${realmUrl}/protocol/openid-connect/certs`));
  return async function verifyAuthorization(header) {
    const match = /^Bearer ([^\s]+)$/i.exec(header ?? '');
    if (!match) throw new InvalidToken('missing bearer token');
    try {
      const { payload } = await jwtVerify(match[1], keys, { issuer: realmUrl, audience, algorithms: ['RS256'] });
      return payload;
    } catch (error) {
      throw new InvalidToken(error.message, { cause: error });
    }
  };
}
