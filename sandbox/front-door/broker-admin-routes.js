// Test controls of the sandbox's broker (mounted under /_sandbox): its nodes, where an agent's queue has its
// consumers, and stopping, killing and restarting a node as an operator or a crash would; and the link to it
// through the front door: its latency, and cutting every connection.
import express from 'express';

const ACTIONS = {
  stop: (node) => node.stop(),
  kill: (node) => node.kill(),
  start: (node) => node.start(),
};

function failed(res, status, description) {
  res.status(status).json({ error: status === 404 ? 'not_found' : 'failed', error_description: description });
}

// Each handler answers 500 with the failure's text.
function handle(work) {
  return async (req, res) => {
    try {
      await work(req, res);
    } catch (error) {
      failed(res, 500, error.message);
    }
  };
}

export function brokerAdminRoutes(broker) {
  const router = express.Router();
  // The nodes as the sandbox runs them, and the nodes the cluster itself counts as running.
  router.get(
    '/broker',
    handle(async (_req, res) => {
      res.json({ queue_type: broker.queueType, nodes: broker.nodes, running_nodes: await broker.runningNodes() });
    }),
  );
  router.get(
    '/broker/queues/:queue/consumers',
    handle(async (req, res) => res.json({ nodes: await broker.consumerNodes(req.params.queue) })),
  );
  // Answers once done: a started node serves again, having rejoined the cluster.
  router.post(
    '/broker/nodes/:name/:action',
    handle(async (req, res) => {
      const node = broker.node(req.params.name);
      const action = Object.hasOwn(ACTIONS, req.params.action) ? ACTIONS[req.params.action] : null;
      if (!node) return failed(res, 404, `no broker node ${req.params.name}`);
      if (!action) return failed(res, 404, `no action ${req.params.action}: use ${Object.keys(ACTIONS).join(', ')}`);
      await action(node);
      res.json(node);
    }),
  );
  return router;
}

// `proxy` is the front door's broker proxy.
export function brokerLinkRoutes(proxy) {
  const router = express.Router();
  router.get('/broker/link', (_req, res) => res.json({ latency_ms: proxy.latency() }));
  // {"latency_ms": N}: the round trip added from now on, also to open connections.
  router.put('/broker/link', express.json(), (req, res) => {
    try {
      proxy.setLatency(req.body?.latency_ms);
    } catch (error) {
      return failed(res, 400, error.message);
    }
    res.json({ latency_ms: proxy.latency() });
  });
  // Ends every broker connection through the front door at once, as a network failure would.
  router.post('/broker/link/cut', (_req, res) => {
    res.json({ cut: proxy.closeConnections() });
  });
  return router;
}
