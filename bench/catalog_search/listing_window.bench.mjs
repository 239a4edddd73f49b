// `list_catalog` with a message query through the real window, over the search benchmark's
// catalogue (1,000,000 messages by default, made by catalog_search_bench when missing): each of
// that benchmark's 50 queries timed in the page from invoke to the parsed reply, warm (every
// query runs once before any is timed), three rounds. The reference, in the same run: the
// listing without a query (every session of the catalogue), timed after every fifth query.
// Prints each query's time with VELMO_SEARCH_BENCH_VERBOSE, then p50, p95 and max of the
// query listings, the reference's median and the ratio of the two.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/catalog_search/listing_window.bench.mjs \
//        <velmo> <catalog_search_bench>
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, symlinkSync } from "node:fs";
import { join } from "node:path";

import { makeSandbox, WebDriver } from "../../tests/e2e/webdriver.mjs";

const [BINARY, SEARCH_BENCH] = process.argv.slice(2);
if (!BINARY || !existsSync(BINARY) || !SEARCH_BENCH || !existsSync(SEARCH_BENCH))
  throw new Error("usage: listing_window.bench.mjs <velmo> <catalog_search_bench>");
const ROUNDS = 3;
const REFERENCE_EVERY = 5;

const [database, ...queries] = execFileSync(SEARCH_BENCH, {
  env: { ...process.env, VELMO_SEARCH_BENCH_PRINT_QUERIES: "1" },
  encoding: "utf8",
  stdio: ["ignore", "pipe", "inherit"],
})
  .trim()
  .split("\n");

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.round(p * (sorted.length - 1))];
};

const sandbox = makeSandbox("velmo-bench-listing-");
// The app opens the benchmark's catalogue in place, as the in-process benchmark does.
mkdirSync(sandbox.data, { recursive: true });
symlinkSync(database, join(sandbox.data, "workspace.sqlite3"));
const wd = await WebDriver.start({ binary: BINARY, env: sandbox.env });
try {
  await wd.waitForApp();
  const result = await wd.executeAsync(
    `const [queries, rounds, every, done] = arguments;
     const host = window.__VELMO_HOST__;
     let interrupted = 0;
     // A listing the page starts itself (its sidebar) stops one still searching: run it again.
     const list = async (query) => {
       for (;;) {
         const start = performance.now();
         try {
           const listing = await host.invoke("list_catalog", { request: query === null ? {} : { query } });
           return { ms: performance.now() - start, sessions: listing.sessionCount };
         } catch (e) {
           if (String(e).indexOf("interrupted") < 0) throw e;
           interrupted++;
         }
       }
     };
     (async () => {
       for (const q of queries) await list(q);  // warm
       await list(null);
       const timed = [];
       const reference = [];
       for (let r = 0; r < rounds; r++) {
         for (let i = 0; i < queries.length; i++) {
           timed.push({ query: queries[i], ...(await list(queries[i])) });
           if (i % every === 0) reference.push(await list(null));
         }
       }
       return { timed, reference, interrupted };
     })().then(done, (e) => done({ failed: String(e) }));`,
    queries,
    ROUNDS,
    REFERENCE_EVERY,
  );
  if (result.failed) throw new Error(result.failed);
  if (process.env.VELMO_SEARCH_BENCH_VERBOSE) {
    for (const t of result.timed)
      console.log(`${t.query.padEnd(24)} ${String(t.sessions).padStart(6)} sessions ${t.ms.toFixed(1).padStart(7)} ms`);
  }
  const ms = result.timed.map((t) => t.ms);
  const whole = percentile(
    result.reference.map((t) => t.ms),
    0.5,
  );
  const p95 = percentile(ms, 0.95);
  console.log(
    `listing with a message query through the window (${queries.length} queries x ${ROUNDS}): ` +
      `p50 ${percentile(ms, 0.5).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, max ${percentile(ms, 1).toFixed(1)} ms; ` +
      `listing without a query (${result.reference[0].sessions} sessions) median ${whole.toFixed(1)} ms; ` +
      `ratio p95 / reference ${(p95 / whole).toFixed(2)}; ${result.interrupted} listings stopped by the page's own and run again`,
  );
} finally {
  await wd.quit();
  sandbox.cleanup();
}
