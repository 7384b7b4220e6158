// The agent-error report: PUT /ai/agents/{id}/error with {"last_error": text} and a bearer token of the
// realm. Each accepted report is kept in memory for the tests and the demo to read back.
import express from 'express';
import { InvalidToken } from './token-verifier.js';

function refuse(res, status, error, description) {
  if (status === 401) res.set('WWW-Authenticate', `Bearer error="${error}"`);
  res.status(status).json({ error, error_description: description });
}

export class AgentErrorLog {
  #reports = [];

  add(report) {
    this.#reports.push(report);
  }

  list(agentId) {
    return agentId === undefined ? [...this.#reports] : this.#reports.filter((r) => r.agent_id === agentId);
  }

  clear() {
    this.#reports = [];
  }
}

export function agentErrorRoutes(log, verifyAuthorization) {
  const router = express.Router();
  router.put('/ai/agents/:agentId/error', express.json({ limit: '1mb' }), async (req, res) => {
    let claims;
    try {
      claims = await verifyAuthorization(req.get('authorization'));
    } catch (error) {
      if (!(error instanceof InvalidToken)) throw error;
      refuse(res, 401, 'invalid_token', error.message);
      return;
    }
    const lastError = req.body?.last_error;
    if (typeof lastError !== 'string') {
      refuse(res, 400, 'invalid_request', 'body must be a JSON object with a text "last_error"');
      return;
    }
    const report = {
      agent_id: req.params.agentId,
      last_error: lastError,
      client_id: claims.azp ?? null,
      received_at: new Date().toISOString(),
    };
    log.add(report);
    res.json({ agent_id: report.agent_id, last_error: report.last_error });
  });
  return router;
}

// Test controls: GET /_sandbox/agent-errors[?agent_id=ID] lists the reports, DELETE forgets them.
export function agentErrorAdminRoutes(log) {
  const router = express.Router();
  router.get('/agent-errors', (req, res) => res.json(log.list(req.query.agent_id)));
  router.delete('/agent-errors', (_req, res) => {
    log.clear();
    res.status(204).end();
  });
  return router;
}
