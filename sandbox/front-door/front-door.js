// The ZAT server's front door: one HTTP listener and, with a certificate, one HTTPS listener, both serving
// the same REST routes (agent errors, the asset manager and its file store) and proxying broker WebSocket
// upgrades. Loopback only.
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import express from 'express';
import { createAssetStore } from '../asset-store/asset-store.js';
import { AgentErrorLog, agentErrorAdminRoutes, agentErrorRoutes } from './agent-errors.js';
import { brokerAdminRoutes, brokerLinkRoutes } from './broker-admin-routes.js';
import { createBrokerProxy } from './broker-proxy.js';
import { createTokenVerifier } from './token-verifier.js';

function buildApp({ agentErrors, assetStore, verifyAuthorization, broker, brokerProxy }) {
  const app = express();
  app.disable('x-powered-by');
  // The server's REST APIs, each one router.
  app.use(agentErrorRoutes(agentErrors, verifyAuthorization));
  app.use(assetStore.routes);
  // Test controls, never part of the real server's surface.
  app.use('/_sandbox', agentErrorAdminRoutes(agentErrors));
  app.use('/_sandbox', assetStore.adminRoutes);
  if (broker) app.use('/_sandbox', brokerAdminRoutes(broker));
  app.use('/_sandbox', brokerLinkRoutes(brokerProxy));
  app.use((req, res) => res.status(404).json({ error: 'not_found', error_description: `${req.method} ${req.path}` }));
  return app;
}

async function listen(server, host, port) {
  server.listen(port, host);
  await once(server, 'listening');
  return server.address().port;
}

/**
 * Starts the front door. Options: realmUrl (identity realm whose tokens are accepted), assetDataDir (where
 * the asset store keeps its files), brokerPorts (a function giving the Web-STOMP ports of the broker nodes
 * that serve), broker (the sandbox's Broker, for its test controls), host, httpPort, and tls ({certFile,
 * keyFile, port}) for the HTTPS listener, and brokerLatencyMs (round trip added to broker connections). Resolves to { httpPort, httpsPort, agentErrors, assetStore, close() }.
 */
export async function startFrontDoor({
  realmUrl,
  assetDataDir,
  brokerPorts = () => [],
  broker = null,
  host = '127.0.0.1',
  httpPort = 0,
  tls = null,
  brokerLatencyMs = 0,
}) {
  if (!assetDataDir) throw new Error('startFrontDoor: assetDataDir is required');
  const agentErrors = new AgentErrorLog();
  const verifyAuthorization = createTokenVerifier({ realmUrl });
  const assetStore = createAssetStore({ dataDir: assetDataDir, verifyAuthorization });
  const brokerProxy = createBrokerProxy(brokerPorts, { latencyMs: brokerLatencyMs });
  const app = buildApp({ agentErrors, assetStore, verifyAuthorization, broker, brokerProxy });

  const servers = [createHttpServer(app)];
  if (tls) servers.push(createHttpsServer({ cert: readFileSync(tls.certFile), key: readFileSync(tls.keyFile) }, app));
  for (const server of servers) server.on('upgrade', brokerProxy.onUpgrade);
  const ports = [await listen(servers[0], host, httpPort)];
  if (tls) ports.push(await listen(servers[1], host, tls.port ?? 0));

  return {
    httpPort: ports[0],
    httpsPort: ports[1] ?? null,
    agentErrors,
    assetStore,
    async close() {
      brokerProxy.closeConnections();
      await Promise.all(
        servers.map((server) => {
          const closed = once(server, 'close');
          server.close();
          server.closeAllConnections();
          return closed;
        }),
      );
    },
  };
}
