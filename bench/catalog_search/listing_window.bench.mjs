// `list_catalog` with a message query through the real window, over the search benchmark's
// catalogue (1,000,000 messages by default, made by catalog_search_bench when missing): each of
// that benchmark's 50 queries timed in the page from invoke to the parsed reply, warm (every
// query runs once before any is timed), three rounds. The reference, in the same run: the
// listing without a query (every session of the catalogue), timed after every fifth query.
// Prints each query's time with VELMO_SEARCH_BENCH_VERBOSE, then p50, p95 and max of the
// query listings, the reference's median and the ratio of the two.
// The split (a test build's bridge notes when a large reply's item arrives, when the body's
// fetch answers and when the body is read and parsed, and the host tells how long it held the
// command): until the item arrives, and of that the host's hold (from the command's message to
// its reply: the listing's own work and the host's handling) and the road (the request's way
// to the host and the item's way back), the fetch's answer, the body's read and parse, and the
// hand-over to the caller; as the median over the listings at or above p95, with delivery
// (fetch, read and parse) per MiB. Then the page's own handling: each query
// typed once into the sidebar's search field, from the parsed reply until the list's DOM is
// updated, and until the next animation frame (queries whose reply took the body road).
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
     const timings = window.__VELMO_REPLY_TIMINGS__ || [];
     let interrupted = 0;
     // A listing the page starts itself (its sidebar) stops one still searching: run it again.
     const list = async (query) => {
       for (;;) {
         const start = performance.now();
         try {
           const listing = await host.invoke("list_catalog", { request: query === null ? {} : { query } });
           const end = performance.now();
           const t = timings.length > 0 && timings[timings.length - 1].arrived > start ? timings[timings.length - 1] : null;
           const split = t && { arrive: t.arrived - start, held: t.held, road: t.arrived - start - t.held, answer: t.answered - t.arrived, read: t.parsed - t.answered, settle: end - t.parsed };
           return { ms: end - start, sessions: listing.sessionCount, split, listing };
         } catch (e) {
           if (String(e).indexOf("interrupted") < 0) throw e;
           interrupted++;
         }
       }
     };
     (async () => {
       // Warm; the reply's size in bytes, as compact JSON.
       const bytes = {};
       for (const q of queries) bytes[q] = new TextEncoder().encode(JSON.stringify((await list(q)).listing)).length;
       await list(null);
       const timed = [];
       const reference = [];
       for (let r = 0; r < rounds; r++) {
         for (let i = 0; i < queries.length; i++) {
           const { listing, ...t } = await list(queries[i]);
           timed.push({ query: queries[i], bytes: bytes[queries[i]], ...t });
           if (i % every === 0) {
             const { listing, ...t } = await list(null);
             reference.push(t);
           }
         }
       }
       return { timed, reference, interrupted, split: timings.length > 0 };
     })().then(done, (e) => done({ failed: String(e) }));`,
    queries,
    ROUNDS,
    REFERENCE_EVERY,
  );
  if (result.failed) throw new Error(result.failed);
  // Replies under the body road's threshold arrive inline, with nothing to split.
  const page = [];
  if (result.split) {
    for (const query of queries.filter((q) => result.timed.some((t) => t.query === q && t.split))) {
      const drawn = await wd.executeAsync(
        `const [query, done] = arguments;
         const timings = window.__VELMO_REPLY_TIMINGS__;
         const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
         // Typed into the sidebar's field: from the parsed reply until the list's DOM changed
         // (nothing more within 300 ms) and until the animation frame after that change.
         const typed = async (query) => {
           const field = document.querySelector('.sidebar input[type="search"]');
           const list = document.querySelector(".sidebar__list");
           if (!field || !list) throw new Error("no sidebar search field");
           let changed = 0;
           let framed = 0;
           const observer = new MutationObserver(() => {
             changed = performance.now();
             requestAnimationFrame(() => { framed = performance.now(); });
           });
           observer.observe(list, { childList: true, subtree: true, characterData: true, attributes: true });
           const start = performance.now();
           Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, query);
           field.dispatchEvent(new Event("input", { bubbles: true }));
           let t = null;
           for (let i = 0; i < 1000 && !t; i++) {
             await sleep(5);
             const last = timings[timings.length - 1];
             if (last && last.arrived > start && last.parsed > 0) t = last;
           }
           if (!t) throw new Error("the sidebar's listing never arrived");
           let quiet = 0;
           for (let seen = -1; quiet < 300; quiet = seen === changed ? quiet + 10 : 0) { seen = changed; await sleep(10); }
           observer.disconnect();
           if (changed <= t.parsed) return null;
           return { drawn: changed - t.parsed, frame: framed - t.parsed };
         };
         typed(query).then(done, (e) => done({ failed: String(e) }));`,
        query,
      );
      if (drawn?.failed) throw new Error(drawn.failed);
      page.push(drawn);
    }
  }
  if (process.env.VELMO_SEARCH_BENCH_VERBOSE) {
    for (const t of result.timed) {
      const split = t.split
        ? ` (item ${t.split.arrive.toFixed(1)}: host ${t.split.held.toFixed(1)}, road ${t.split.road.toFixed(1)}; fetch ${t.split.answer.toFixed(1)}, read and parse ${t.split.read.toFixed(1)}, hand-over ${t.split.settle.toFixed(1)})`
        : "";
      console.log(`${t.query.padEnd(24)} ${String(t.sessions).padStart(6)} sessions ${t.ms.toFixed(1).padStart(7)} ms${split}`);
    }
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
  if (!result.split) {
    console.log("no split: the window is not a test build");
  } else {
    const slow = result.timed.filter((t) => t.ms >= p95 && t.split);
    const median = (key) => percentile(
      slow.map((t) => (key === "bytes" ? t.bytes : t.split[key])),
      0.5,
    );
    const mib = median("bytes") / 1048576;
    console.log(
      `split of the ${slow.length} listings at or above p95 (median, ${mib.toFixed(2)} MiB of reply): ` +
        `until the reply's item arrives ${median("arrive").toFixed(1)} ms (the host's hold ${median("held").toFixed(1)} ms, ` +
        `the road there and back ${median("road").toFixed(1)} ms), until the body's fetch answers ${median("answer").toFixed(1)} ms, ` +
        `body read and parsed ${median("read").toFixed(1)} ms, hand-over ${median("settle").toFixed(1)} ms; ` +
        `delivery ${((median("answer") + median("read")) / mib).toFixed(1)} ms/MiB`,
    );
    const drawn = page.filter((p) => p !== null);
    console.log(
      `the page's handling, typed into the sidebar (${drawn.length} of ${page.length} changed the list): ` +
        `parsed reply to list updated p50 ${percentile(drawn.map((p) => p.drawn), 0.5).toFixed(1)} ms, ` +
        `p95 ${percentile(drawn.map((p) => p.drawn), 0.95).toFixed(1)} ms; ` +
        `to the next frame p50 ${percentile(drawn.map((p) => p.frame), 0.5).toFixed(1)} ms, ` +
        `p95 ${percentile(drawn.map((p) => p.frame), 0.95).toFixed(1)} ms`,
    );
  }
} finally {
  await wd.quit();
  sandbox.cleanup();
}
