// Delivery of a large reply through the real window: a listing-shaped reply of 19,500 sessions
// (about 6.3 MiB) from a pool thread to the page's parsed value, by the road the host takes
// (the page fetches the body from its own origin) and by the batch road every reply took
// before, each against the same call with an empty listing. The three calls alternate in every
// round, their order rotating, and are timed in the page from invoke to the resolved value.
// Prints per round and the medians: ms per MiB of reply over the empty call for each road, and
// the ratio of the fetched road to the batch road.
// Needs a build with -DVELMO_TEST_HOOKS=ON (the listing_reply hook).
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/desktop/delivery_window.bench.mjs <velmo>
import { existsSync } from "node:fs";

import { makeSandbox, WebDriver } from "../../tests/e2e/webdriver.mjs";

const BINARY = process.argv[2] || process.env.VELMO_BINARY;
if (!BINARY || !existsSync(BINARY))
  throw new Error("usage: delivery_window.bench.mjs <velmo executable>");
const SESSIONS = 19_500;
const ROUNDS = 9;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const sandbox = makeSandbox("velmo-bench-delivery-");
const wd = await WebDriver.start({ binary: BINARY, env: sandbox.env });
try {
  await wd.waitForApp();
  const rounds = await wd.executeAsync(
    `const [sessions, count, done] = arguments;
     const host = window.__VELMO_HOST__;
     const call = async (args) => {
       const start = performance.now();
       const value = await host.invoke("plugin:velmo-test|listing_reply", args);
       const ms = performance.now() - start;
       if (value.sessions.length !== args.sessions) throw new Error("short listing");
       return ms;
     };
     const kinds = {
       fetched: { sessions },
       batch: { sessions, inline: true },
       empty: { sessions: 0 },
     };
     const order = ["fetched", "batch", "empty"];
     (async () => {
       const size = new TextEncoder().encode(
         JSON.stringify(await host.invoke("plugin:velmo-test|listing_reply", { sessions })),
       ).length;
       await call(kinds.batch);  // warm both roads once
       const out = [];
       for (let i = 0; i < count; i++) {
         const round = { mib: size / 1048576 };
         for (let k = 0; k < order.length; k++) {
           const kind = order[(i + k) % order.length];
           round[kind] = await call(kinds[kind]);
         }
         out.push(round);
       }
       return out;
     })().then(done, (e) => done({ failed: String(e) }));`,
    SESSIONS,
    ROUNDS,
  );
  if (!Array.isArray(rounds)) throw new Error(rounds.failed);
  const perMib = (round, kind) => (round[kind] - round.empty) / round.mib;
  rounds.forEach((r, i) =>
    console.log(
      `round ${i + 1}: fetched ${r.fetched.toFixed(1)} ms, batch ${r.batch.toFixed(1)} ms, ` +
        `empty ${r.empty.toFixed(1)} ms (${r.mib.toFixed(2)} MiB)`,
    ),
  );
  const fetched = median(rounds.map((r) => perMib(r, "fetched")));
  const batch = median(rounds.map((r) => perMib(r, "batch")));
  console.log(
    `delivery: fetched ${fetched.toFixed(1)} ms/MiB, batch ${batch.toFixed(1)} ms/MiB, ` +
      `ratio ${(fetched / batch).toFixed(2)}; empty call ${median(rounds.map((r) => r.empty)).toFixed(1)} ms`,
  );
} finally {
  await wd.quit();
  sandbox.cleanup();
}
