// Delivery of a large reply through the real window: a listing-shaped reply of 19,500 sessions
// (about 6.3 MiB) from a pool thread to the page's parsed value, by the road the host takes
// (the page fetches the body from its own origin), by the batch road every reply took before,
// as a script whose source holds the text as a literal, and as a native value (the argument of
// a function call), each against the same call with an empty listing. The last two are set in
// the page's world and the call resolves once the page has run them (one more hop than the
// host's roads). The calls alternate in every round, their order rotating, and are timed in the
// page from invoke to the value. Prints per round and the medians: ms per MiB of reply over the
// empty call for each road, and each road's call time over the fetched road's in the same round.
// Needs a build with -DVELMO_TEST_HOOKS=ON (the listing_reply hook).
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/desktop/delivery_window.bench.mjs <velmo>
import { existsSync } from "node:fs";

import { makeSandbox, WebDriver } from "../../tests/e2e/webdriver.mjs";

const BINARY = process.argv[2] || process.env.VELMO_BINARY;
if (!BINARY || !existsSync(BINARY))
  throw new Error("usage: delivery_window.bench.mjs <velmo executable>");
const SESSIONS = 19_500;
const ROUNDS = Number(process.env.ROUNDS) || 9;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const sandbox = makeSandbox("velmo-bench-delivery-");
const wd = await WebDriver.start({ binary: BINARY, env: sandbox.env });
try {
  await wd.waitForApp();
  const outcome = await wd.executeAsync(
    `const [sessions, count, done] = arguments;
     const host = window.__VELMO_HOST__;
     window.__velmoBenchTake = (value) => { window.__velmoBenchValue = value; return true; };
     const call = async (args) => {
       const start = performance.now();
       let value = await host.invoke("plugin:velmo-test|listing_reply", args);
       if (args.road) {
         value = window.__velmoBenchValue;
         delete window.__velmoBenchValue;
       }
       const ms = performance.now() - start;
       if (value.sessions.length !== args.sessions) throw new Error("short listing");
       return ms;
     };
     const kinds = {
       fetched: { sessions },
       batch: { sessions, inline: true },
       literal: { sessions, road: "literal" },
       native: { sessions, road: "native" },
       empty: { sessions: 0 },
     };
     (async () => {
       const size = new TextEncoder().encode(
         JSON.stringify(await host.invoke("plugin:velmo-test|listing_reply", { sessions })),
       ).length;
       // Warm every road once; a road the engine refuses is left out with its text.
       const refused = {};
       for (const kind of ["batch", "literal", "native"]) {
         try { await call(kinds[kind]); } catch (e) { refused[kind] = String(e); }
       }
       const order = ["fetched", "batch", "literal", "native", "empty"].filter((k) => !refused[k]);
       const out = [];
       for (let i = 0; i < count; i++) {
         const round = { mib: size / 1048576 };
         for (let k = 0; k < order.length; k++) {
           const kind = order[(i + k) % order.length];
           round[kind] = await call(kinds[kind]);
         }
         out.push(round);
       }
       return { rounds: out, refused };
     })().then(done, (e) => done({ failed: String(e) }));`,
    SESSIONS,
    ROUNDS,
  );
  if (!outcome.rounds) throw new Error(outcome.failed);
  const { rounds, refused } = outcome;
  for (const [kind, text] of Object.entries(refused)) console.log(`${kind}: refused (${text})`);
  const roads = ["fetched", "batch", "literal", "native"].filter((k) => !refused[k]);
  const perMib = (round, kind) => (round[kind] - round.empty) / round.mib;
  rounds.forEach((r, i) =>
    console.log(
      `round ${i + 1}: ` +
        roads.map((k) => `${k} ${r[k].toFixed(1)} ms`).join(", ") +
        `, empty ${r.empty.toFixed(1)} ms (${r.mib.toFixed(2)} MiB)`,
    ),
  );
  const medians = Object.fromEntries(roads.map((k) => [k, median(rounds.map((r) => perMib(r, k)))]));
  const whole = Object.fromEntries(roads.map((k) => [k, median(rounds.map((r) => r[k]))]));
  console.log(
    "delivery: " +
      roads.map((k) => `${k} ${medians[k].toFixed(1)} ms/MiB (${whole[k].toFixed(1)} ms)`).join(", ") +
      `; empty call ${median(rounds.map((r) => r.empty)).toFixed(1)} ms`,
  );
  // Each road's call against the fetched road's in the same round: the same-run ratio.
  for (const k of roads.filter((k) => k !== "fetched")) {
    console.log(`${k} / fetched: ${median(rounds.map((r) => r[k] / r.fetched)).toFixed(2)}`);
  }
} finally {
  await wd.quit();
  sandbox.cleanup();
}
