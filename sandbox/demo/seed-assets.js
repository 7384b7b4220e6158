#!/usr/bin/env node
// Puts the demo's engine suites into the running sandbox's asset store: "Checkout.suite", which uses the
// helper suite "LoginHelpers.suite" (a version dependency, and a helper entry in its SuiteInfo), each with
// a few files. Prints the version ID of Checkout.suite, the one to name in a ZEV sync_suites request.
//
//   node sandbox/demo/seed-assets.js [--state FILE]
//
// FILE is the state file of sandbox/start.js (default: $ZAT_SANDBOX_STATE, else sandbox/.run/sandbox.json).
import { parseArgs } from 'node:util';
import { readState, statePath } from '../driver/sandbox-state.js';

const HELPER = 'LoginHelpers.suite';
const MAIN = 'Checkout.suite';

function suiteInfo(helpers) {
  const entries = helpers.map((name) => `{filePath = "../${name}"; }`).join(', ');
  return `{\n  helperSuitesInfo = (${entries});\n  helpedSuitesInfo = ();\n}\n`;
}

const SUITES = [
  {
    name: HELPER,
    versions: [
      {
        name: '1.0',
        files: {
          SuiteInfo: suiteInfo([]),
          'Scripts/log_in.script': 'Click "User name"\nTypeText "demo"\nClick "Log in"\n',
          'Images/login_button.png': { base64: 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==' },
        },
      },
    ],
  },
  {
    name: MAIN,
    versions: [
      {
        name: '2.3',
        files: {
          SuiteInfo: suiteInfo([HELPER]),
          'Scripts/checkout.script': 'LoginHelpers.log_in\nClick "Basket"\nClick "Pay now"\n',
          'Scripts/empty_basket.script': 'LoginHelpers.log_in\nClick "Basket"\nClick "Remove all"\n',
          'Data/cards.csv': 'holder,number\nDemo User,4000000000000002\n',
        },
        dependencies: [{ asset: HELPER, version: '1.0' }],
      },
    ],
  },
];

async function seed(frontDoorUrl, suite) {
  const response = await fetch(`${frontDoorUrl}/_sandbox/asset-store/assets`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(suite),
  });
  const body = await response.json();
  if (response.status !== 201) throw new Error(`adding ${suite.name}: ${response.status} ${body.error_description ?? ''}`);
  return body;
}

async function main() {
  const { values } = parseArgs({ options: { state: { type: 'string' } } });
  const state = await readState(statePath(values.state));
  let last;
  for (const suite of SUITES) last = await seed(state.front_door.http_url, suite);
  // A version's URL is "/{asset id}/{version id}".
  process.stdout.write(`${last.latest_version.url.split('/').at(-1)}\n`);
}

main().catch((error) => {
  process.stderr.write(`seed-assets: ${error.message}\n`);
  process.exit(1);
});
