// Streaming a 20,000-character markdown reply into a session of 10,000 messages against the same
// stream into a session of 10, in the real window: two windows (each with its own data folder and
// the stand-in agent starting its session with that many messages), measured in alternating
// rounds. In the page every frame's length (the gap between animation frames) is recorded from
// the prompt until the reply is done; printed per session: the longest frame, the frames over
// 50 ms and the 95th percentile over all rounds, and the ratios of the large session to the small.
// Long tasks are counted too where the engine reports them, and the processor time the app and its
// web process spent per reply (read from /proc: it moves less with the machine's load than frame
// times do), each side apart, with the number of times the page drew the conversation meanwhile
// (nearly all of the stream's cost goes with each draw, so the figure per draw explains the
// total). The reference, in the same page after each streamed round: the finished reply drawn
// once, whole ("Mostrar resposta completa"), its processor time and longest frame read the same
// way; the streamed reply's processor time is printed as a ratio of it (goal: at most 2×).
// Needs a build with -DVELMO_TEST_HOOKS=ON.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/conversation/stream_bench.mjs <velmo> [rounds]
import { existsSync, readFileSync } from "node:fs";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../../tests/e2e/webdriver.mjs";

const BINARY = process.argv[2] || process.env.VELMO_BINARY;
const ROUNDS = Number(process.argv[3] || 3);
const REPLY_CHARS = 20_000;
const ENTER = "\uE007";
if (!BINARY || !existsSync(BINARY)) throw new Error("usage: stream_bench.mjs <velmo executable> [rounds]");

// The processor time (ms) of the app and its web process, found under the driver's process tree.
const children = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
const tree = (pid) => [pid, ...children(pid).flatMap(tree)];
// Per process name ("velmo", "WebKitWebProces"), so a figure says which side spent it.
function cpuByName(pids) {
  const ms = { velmo: 0, WebKitWebProces: 0 };
  for (const pid of pids) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      ms[name] += ((Number(f[11]) + Number(f[12])) * 1000) / 100;
    } catch {
      // ended meanwhile
    }
  }
  return ms;
}
const cpuMs = (pids) => Object.values(cpuByName(pids)).reduce((a, b) => a + b, 0);
const appProcesses = (wd) =>
  tree(wd.driver.pid).filter((p) => {
    try {
      return ["velmo", "WebKitWebProces"].includes(readFileSync(`/proc/${p}/comm`, "utf8").trim());
    } catch {
      return false;
    }
  });

const status = (wd) => wd.execute(`return document.querySelector(".conversation")?.dataset.status ?? null;`);

async function open(history) {
  const sandbox = makeSandbox(`velmo-bench-stream-${history}-`);
  const env = { ...chatAgentEnv(sandbox), CHAT_AGENT_HISTORY: String(history), CHAT_AGENT_LONG_REPLY: String(REPLY_CHARS) };
  const wd = await WebDriver.start({ binary: BINARY, env });
  await wd.waitForApp();
  await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
  await waitFor(async () => (await status(wd)) === "pronto", "the session", 120_000);
  await waitFor(() => wd.execute(`return document.querySelectorAll(".conv-msg").length > 0;`), "the conversation", 60_000);
  // Let the first save of the loaded list and the sidebar settle.
  await new Promise((r) => setTimeout(r, 3_000));
  return { wd, sandbox, history };
}

// Starts recording animation-frame gaps (and long tasks) until the run that is about to start ends.
const START = `
  const rec = { gaps: [], at: [], longTasks: null, seenRun: false, done: false, draws: 0 };
  window.__streamBench = rec;
  // The page's draws of the conversation: one observer callback per batch of changes.
  rec.drawn = new MutationObserver(() => { if (rec.seenRun && !rec.done) rec.draws++; });
  rec.drawn.observe(document.querySelector(".conv-scroll"), { subtree: true, childList: true, characterData: true });
  if (typeof PerformanceObserver !== "undefined" && (PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
    rec.longTasks = [];
    rec.observer = new PerformanceObserver((l) => { for (const e of l.getEntries()) rec.longTasks.push(e.duration); });
    rec.observer.observe({ entryTypes: ["longtask"] });
  }
  let last = performance.now();
  const tick = (now) => {
    const running = document.querySelector(".conversation")?.dataset.status === "executando";
    if (running && !rec.seenRun) rec.start = now;
    if (running) rec.seenRun = true;
    if (rec.seenRun) { rec.gaps.push(now - last); rec.at.push(now - rec.start); }
    last = now;
    if (rec.seenRun && !running) { rec.done = true; rec.observer?.disconnect(); rec.drawn.disconnect(); return; }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

const RESULT = `const rec = window.__streamBench;
  const text = [...document.querySelectorAll(".conv-assistant")].pop()?.textContent ?? "";
  return rec.done ? { gaps: rec.gaps, at: rec.at, longTasks: rec.longTasks, shown: text.length, draws: rec.draws } : null;`;

// The reference: the finished reply unfolded and drawn whole once; done two frames after the click.
const UNFOLD = `const done = arguments[arguments.length - 1];
  const last = [...document.querySelectorAll(".conv-assistant")].pop();
  const button = last?.querySelector(".conv-unfold");
  if (!button) return done(null);
  const gaps = [];
  let prev = performance.now();
  button.click();
  const tick = (now) => {
    gaps.push(now - prev);
    prev = now;
    if (gaps.length < 3) return requestAnimationFrame(tick);
    done({ gaps, shown: last.textContent.length });
  };
  requestAnimationFrame(tick);`;

async function reference(w) {
  const pids = appProcesses(w.wd);
  const cpu = cpuMs(pids);
  const r = await w.wd.executeAsync(UNFOLD);
  // What the app process composites after the page's frames is counted too.
  await new Promise((res) => setTimeout(res, 300));
  // Markup marks are not text: the whole reply shows somewhat fewer characters than it holds.
  if (!r || r.shown < REPLY_CHARS * 0.8) throw new Error(`the finished reply was not drawn whole (${r?.shown})`);
  r.cpu = cpuMs(pids) - cpu;
  return r;
}

async function round(w) {
  await w.wd.execute(START);
  const pids = appProcesses(w.wd);
  const cpu = cpuByName(pids);
  await w.wd.type(await w.wd.find(".composer__input"), "resposta longa" + ENTER);
  const r = await waitFor(() => w.wd.execute(RESULT), "the reply", 120_000, 200);
  const after = cpuByName(pids);
  r.app = after.velmo - cpu.velmo;
  r.web = after.WebKitWebProces - cpu.WebKitWebProces;
  r.cpu = r.app + r.web;
  if (r.shown < 1_000) throw new Error(`the reply was not drawn (${r.shown} characters)`);
  // The save of the grown list, after its 450 ms debounce, stays out of the reference.
  await new Promise((res) => setTimeout(res, 1_500));
  r.reference = await reference(w);
  await new Promise((res) => setTimeout(res, 500));
  return r;
}

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};

const small = await open(10);
const large = await open(10_000);
const runs = { 10: [], 10000: [] };
try {
  for (let i = 0; i < ROUNDS; i++) {
    for (const w of i % 2 === 0 ? [small, large] : [large, small]) runs[w.history].push(await round(w));
  }
} finally {
  for (const w of [small, large]) {
    await w.wd.quit();
    w.sandbox.cleanup();
  }
}

const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const summary = {};
for (const [history, list] of Object.entries(runs)) {
  const gaps = list.flatMap((r) => r.gaps);
  const tasks = list.every((r) => r.longTasks) ? list.flatMap((r) => r.longTasks) : null;
  summary[history] = {
    frames: gaps.length,
    longest: Math.max(...gaps),
    over50: gaps.filter((g) => g > 50).length,
    p95: percentile(gaps, 0.95),
    cpu: median(list.map((r) => r.cpu)),
    app: median(list.map((r) => r.app)),
    web: median(list.map((r) => r.web)),
    draws: median(list.map((r) => r.draws)),
    refCpu: median(list.map((r) => r.reference.cpu)),
    refLongest: Math.max(...list.flatMap((r) => r.reference.gaps)),
    perRoundRatio: list.map((r) => (r.cpu / r.reference.cpu).toFixed(2)).join("/"),
    perRound: list.map((r) => `${Math.max(...r.gaps).toFixed(0)}`).join("/"),
    // Where in the run (ms after it started) each frame over 50 ms ended: the start, the stream or its end.
    slow: list
      .flatMap((r) => r.gaps.flatMap((g, i) => (g > 50 ? [`${g.toFixed(0)}@${r.at[i].toFixed(0)}`] : [])))
      .join(" "),
    longTasks: tasks ? `${tasks.length} long tasks, longest ${Math.max(0, ...tasks).toFixed(0)} ms` : "long tasks not reported by this engine",
  };
}
for (const [history, s] of Object.entries(summary)) {
  console.log(
    `${Number(history).toLocaleString("en")} messages: ${s.frames} frames over ${ROUNDS} rounds, longest ${s.longest.toFixed(1)} ms ` +
      `(per round ${s.perRound}), ${s.over50} over 50 ms${s.slow ? ` (ms@ms into the run: ${s.slow})` : ""}, p95 ${s.p95.toFixed(1)} ms; ${s.longTasks}; ` +
      `processor time per reply (app and web process, median) ${s.cpu.toFixed(0)} ms ` +
      `(app ${s.app.toFixed(0)}, web ${s.web.toFixed(0)}) over ${s.draws} page draws of the conversation; ` +
      `reference (the finished reply drawn whole once): ${s.refCpu.toFixed(0)} ms, longest frame ${s.refLongest.toFixed(1)} ms; ` +
      `streamed / reference ×${(s.cpu / s.refCpu).toFixed(2)} (per round ${s.perRoundRatio}; goal ≤ 2)`,
  );
}
const a = summary[10];
const b = summary[10000];
console.log(
  `ratio 10,000 / 10 messages: longest frame ${(b.longest / a.longest).toFixed(2)}, p95 ${(b.p95 / a.p95).toFixed(2)}, ` +
    `processor time ${(b.cpu / a.cpu).toFixed(2)} ` +
    `(goal: no frame over 50 ms with 10,000 messages; now ${b.over50})`,
);
