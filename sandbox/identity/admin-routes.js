// Test controls of the identity server, beside the realm paths under /_sandbox (loopback only, like the
// whole sandbox): counters, per-test client settings, session revocation, scripted token answers.
import express from 'express';

function badRequest(res, error) {
  res.status(400).json({ error: error.message });
}

export function adminRoutes(state, signingKeyPem, rotateKey) {
  const router = express.Router();
  router.use(express.json());

  router.get('/counters', (_req, res) => res.json(state.counters));
  router.post('/counters/reset', (_req, res) => {
    state.resetCounters();
    res.status(204).end();
  });
  // Back to the configured state: counters, client overrides, sessions and scripted answers.
  router.post('/reset', (_req, res) => {
    state.reset();
    res.status(204).end();
  });
  // The latest token requests with their form fields in the order sent (secrets included: this is a test
  // peer, and the tests check exactly what the client sent).
  router.get('/token-requests', (_req, res) => res.json(state.requestLog));

  // Body: any of access_token_lifetime, refresh_token_lifetime, refresh_tokens_for_client_credentials,
  // secret, scope, audience.
  router.patch('/clients/:clientId', (req, res) => {
    try {
      const client = state.adjustClient(req.params.clientId, req.body ?? {});
      res.json({ ...client, secret: undefined });
    } catch (error) {
      badRequest(res, error);
    }
  });

  // Body: {client_id?, username?}; no body ends every session.
  router.post('/sessions/revoke', (req, res) => {
    res.json({ revoked: state.revokeSessions(req.body ?? {}) });
  });

  // Body: {status?, body? (text or JSON), content_type?, delay_ms?, count?}: the next `count` token requests
  // get this answer, or with only delay_ms their real answer that much later.
  router.post('/token-responses', (req, res) => {
    const { count = 1, ...response } = req.body ?? {};
    const wholeOrAbsent = (v) => v === undefined || (Number.isInteger(v) && v >= 0);
    const valid = Number.isInteger(count) && count >= 1 && wholeOrAbsent(response.status) &&
      wholeOrAbsent(response.delay_ms) && (response.status !== undefined || response.delay_ms !== undefined);
    if (!valid) {
      badRequest(res, new Error('needs "status" and/or "delay_ms" (whole numbers); "count" at least 1'));
      return;
    }
    state.scriptResponses(response, count);
    res.status(204).end();
  });

  // A new signing key beside the first: answers {kid}. Not undone by reset (start a private server for it).
  router.post('/keys/rotate', async (_req, res, next) => {
    try {
      res.json({ kid: await rotateKey() });
    } catch (error) {
      next(error);
    }
  });

  router.get('/public-key.pem', (_req, res) => res.type('application/x-pem-file').send(signingKeyPem));
  return router;
}
