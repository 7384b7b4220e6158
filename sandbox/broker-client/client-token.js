// A token of the identity server for a confidential client (client-credentials grant): the passcode a
// broker connection logs in with. Each connection asks anew, so a reconnection never offers a stale one.
export async function fetchClientToken({ tokenUrl, clientId, clientSecret, scope }) {
  const form = { client_id: clientId, client_secret: clientSecret, grant_type: 'client_credentials', ...(scope && { scope }) };
  const res = await fetch(tokenUrl, { method: 'POST', body: new URLSearchParams(form) });
  const body = await res.json().catch(() => ({}));
  if (res.status !== 200) {
    throw new Error(`token request to ${tokenUrl} failed: ${res.status} ${body.error ?? ''} ${body.error_description ?? ''}`);
  }
  return body.access_token;
}
