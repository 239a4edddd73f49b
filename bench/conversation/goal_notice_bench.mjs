// Applying goal-state notices against plain "setStatus" notices with a 10,000-message session
// open in the real window: the stand-in agent plays batches of notices written to its
// CHAT_AGENT_INJECT file, the two kinds alternated in one run. Each batch is timed in the page
// from a marker frame sent just before it until the frame after its last notice was applied
// (the goal card redrawn with the last checkpoint, or the status line with the last text); a
// batch is large enough that the wait for that frame weighs little. Since the page may apply
// notices faster than the agent and the back end relay them, the cost is also read as the
// processor time of the web process's main thread (where scripts, style and layout run) over
// the batch, from /proc/<pid>/task/<pid>/schedstat in nanoseconds.
// Printed: the medians per notice of each kind and their ratios (goal: at most 1.5; a notice
// never redraws the conversation). Needs a build with -DVELMO_TEST_HOOKS=ON.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/conversation/goal_notice_bench.mjs <velmo> [rounds]
import { appendFileSync, existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import {
  chatAgentEnv,
  clickLabelled,
  makeSandbox,
  processTree,
  waitFor,
  WebDriver,
} from "../../tests/e2e/webdriver.mjs";

const BINARY = process.argv[2] || process.env.VELMO_BINARY;
const ROUNDS = Number(process.argv[3] || 15);
const BATCH = 1000;
const HISTORY = 10_000;
if (!BINARY || !existsSync(BINARY)) throw new Error("usage: goal_notice_bench.mjs <velmo executable> [rounds]");

const sandbox = makeSandbox("velmo-bench-goal-notice-");
const inject = join(sandbox.root, "inject.jsonl");
const wd = await WebDriver.start({
  binary: BINARY,
  env: { ...chatAgentEnv(sandbox), CHAT_AGENT_HISTORY: String(HISTORY), CHAT_AGENT_INJECT: inject },
});

const notice = (method, message) => ({ type: "extension_ui_request", id: `b${Math.random()}`, method, message });
const goalNotice = (checkpoint) =>
  notice(
    "notify",
    "RUVO_RORUVO_GOAL_STATE:" +
      JSON.stringify({
        schema: 1,
        id: "bench",
        status: "active",
        objective: "Manter a conversa fluida com muitas mensagens.",
        checkpoint,
        continuations: 1,
        maxContinuations: 4,
        elapsedSeconds: 30,
        maxDurationSeconds: 1800,
      }),
  );
const statusNotice = (text) => notice("setStatus", text);
const play = (frames) => appendFileSync(inject, frames.map((f) => JSON.stringify(f) + "\n").join(""));

// Arms the page: the marker frame starts the clock; the batch is done once `shown` reads `last`.
const ARM = `const [css, last] = arguments;
  const rec = { t0: null, t1: null };
  window.__noticeBench = rec;
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const stop = window.__VELMO_HOST__.listen("ruvo://frame", (f) => {
    if (f?.type !== "bench_mark") return;
    stop();
    rec.t0 = performance.now();
    (async () => {
      while ([...document.querySelectorAll(css)].every((e) => e.textContent !== last)) await frame();
      rec.t1 = performance.now();
    })();
  });`;
const RESULT = `const rec = window.__noticeBench; return rec.t1 === null ? null : rec.t1 - rec.t0;`;

// The web process's main thread's time on a processor.
let webProcess = 0;
const mainThreadNs = () => Number(readFileSync(`/proc/${webProcess}/task/${webProcess}/schedstat`, "utf8").split(" ")[0]);

async function batch(kind, round) {
  const texts = Array.from({ length: BATCH }, (_, i) => `Passo ${round}.${i} do objetivo`);
  const [css, frames] =
    kind === "goal" ? [".goal-card__hint", texts.map(goalNotice)] : [".conversation__status", texts.map(statusNotice)];
  await wd.execute(ARM, css, texts[BATCH - 1]);
  const cpu = mainThreadNs();
  play([{ type: "bench_mark" }, ...frames]);
  const wall = await waitFor(() => wd.execute(RESULT), `the ${kind} batch`, 60_000, 20);
  return { wall: wall / BATCH, cpu: (mainThreadNs() - cpu) / 1e6 / BATCH };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const runs = { goal: [], status: [] };
try {
  await wd.waitForApp();
  await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
  await waitFor(
    () => wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
    "the session",
    120_000,
  );
  await waitFor(() => wd.execute(`return document.querySelectorAll(".conv-msg").length > 0;`), "the conversation", 60_000);
  webProcess = processTree(wd.driver.pid).find((p) => p.name === "WebKitWebProces")?.pid ?? 0;
  if (!webProcess) throw new Error("no web process under the driver");
  await clickLabelled(wd, "button", "Painel lateral");
  await waitFor(() => wd.execute(`return document.querySelector(".goal-card") !== null;`), "the goal card");
  // The running goal's card is drawn once before timing; then both kinds warm up.
  await batch("goal", 0);
  await batch("status", 0);
  for (let round = 1; round <= ROUNDS; round++) {
    for (const kind of round % 2 === 0 ? ["goal", "status"] : ["status", "goal"]) runs[kind].push(await batch(kind, round));
  }
} finally {
  await wd.quit();
  sandbox.cleanup();
}

const summary = (kind, key) => median(runs[kind].map((r) => r[key]));
const [goalWall, statusWall, goalCpu, statusCpu] = [
  summary("goal", "wall"),
  summary("status", "wall"),
  summary("goal", "cpu"),
  summary("status", "cpu"),
];
console.log(
  `${HISTORY.toLocaleString("en")} messages, ${ROUNDS} rounds of ${BATCH} notices each (medians per notice): ` +
    `goal-state notice ${goalWall.toFixed(3)} ms in the page, ${goalCpu.toFixed(3)} ms of web process main thread; ` +
    `setStatus notice ${statusWall.toFixed(3)} ms, ${statusCpu.toFixed(3)} ms`,
);
console.log(
  `ratio goal-state / setStatus: page time ${(goalWall / statusWall).toFixed(2)}, main thread ${(goalCpu / statusCpu).toFixed(2)} (goal: at most 1.5)`,
);
