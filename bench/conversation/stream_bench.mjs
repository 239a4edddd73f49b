// Streaming a 20,000-character markdown reply into a session of 10,000 messages and into a session
// of 10, in the real window, against a bare WebKitGTK page doing the same work: three windows in
// the same Xvfb (two of the app, each with its own data folder and the stand-in agent starting its
// session with that many messages; the minimal window of bench/desktop, driven the same way),
// measured in rounds whose order rotates. The bare page holds one scrolling box where the app's
// conversation column is (its size, padding, font and colours read from the app), takes the same
// reply in the stand-in agent's deltas (40 characters every 8 ms) and at the app's cadence (a
// batch at most every 100 ms) appends what arrived to one text node and scrolls to its end.
// In each page every frame's length (the gap between animation frames) is recorded from the start
// of the reply to its end; printed per window: the longest frame, the frames over 50 ms and the
// 95th percentile over all rounds, the processor time per reply (read from /proc: it moves less
// with the machine's load than frame times do) with the app's own process and its web process
// apart, and how many times the page drew the conversation meanwhile (its updates, for the bare
// page). The app's processor time and longest frame are printed as ratios of the bare page's,
// per round (the bare page's reply of the same round) and as the median (goal: at most 1.3×).
// To tell where the time goes, each window's processor time is also split at its first and last
// update (before the reply shows, while it grows, after it stopped growing), and each update's
// draw is timed from the next animation frame to a task posted in it (style, layout and paint).
// Needs a build with -DVELMO_TEST_HOOKS=ON (the app's hooks and the minimal window).
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/conversation/stream_bench.mjs <velmo> [rounds] [minimal window]
// (the minimal window defaults to bench/desktop/velmo_minimal_window of the app's build folder).
import { existsSync, readFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../../tests/e2e/webdriver.mjs";
import { longReply } from "../../tests/e2e_session/long-reply.mjs";

const BINARY = process.argv[2] || process.env.VELMO_BINARY;
const ROUNDS = Number(process.argv[3] || 3);
const BARE =
  process.argv[4] || join(dirname(dirname(dirname(BINARY || "."))), "bench/desktop/velmo_minimal_window");
const REPLY_CHARS = 20_000;
// The stand-in agent's deltas, given to it and mimicked by the bare page.
const DELTA = 40;
const DELTA_MS = 8;
const CADENCE_MS = 100;
const ENTER = "\uE007";
if (!BINARY || !existsSync(BINARY) || !existsSync(BARE))
  throw new Error("usage: stream_bench.mjs <velmo executable> [rounds] [minimal window]");

// The processor time (ms) of the app and its web process, found under the driver's process tree.
const children = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
const tree = (pid) => [pid, ...children(pid).flatMap(tree)];
// The window's own process (the app or the minimal window, named as /proc cuts its file name) and
// its web process apart, so a figure says which side spent it.
const WINDOW_NAMES = [BINARY, BARE].map((file) => basename(file).slice(0, 15));
function cpuByName(pids) {
  const ms = { window: 0, web: 0 };
  for (const pid of pids) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      ms[name === "WebKitWebProces" ? "web" : "window"] += ((Number(f[11]) + Number(f[12])) * 1000) / 100;
    } catch {
      // ended meanwhile
    }
  }
  return ms;
}
const appProcesses = (wd) =>
  tree(wd.driver.pid).filter((p) => {
    try {
      return [...WINDOW_NAMES, "WebKitWebProces"].includes(readFileSync(`/proc/${p}/comm`, "utf8").trim());
    } catch {
      return false;
    }
  });

// Samples the processor time of `pids` every 20 ms until stopped; `split(times)` gives the time
// spent between consecutive wall-clock moments (Date.now() of the page, which shares the clock).
function sampler(pids) {
  const samples = [[Date.now(), cpuByName(pids)]];
  const timer = setInterval(() => samples.push([Date.now(), cpuByName(pids)]), 20);
  const at = (t) => samples.findLast(([when]) => when <= t)?.[1] ?? samples[0][1];
  return {
    stop: () => clearInterval(timer),
    split: (times) => times.slice(1).map((t, i) => {
      const a = at(times[i]);
      const b = at(t);
      return b.window - a.window + b.web - a.web;
    }),
  };
}

// Each update's draw: from the next animation frame (style, layout and paint follow it) to a task
// posted in that frame, which runs once the frame is done. Page code; rec.draw collects them.
const TIME_DRAW = `const timeDraw = (rec) => {
    if (rec.drawPending) return;
    rec.drawPending = true;
    requestAnimationFrame(() => {
      const t = performance.now();
      const ch = new MessageChannel();
      ch.port1.onmessage = () => { rec.draw.push(performance.now() - t); rec.drawPending = false; };
      ch.port2.postMessage(0);
    });
  };`;

const status = (wd) => wd.execute(`return document.querySelector(".conversation")?.dataset.status ?? null;`);

async function open(history) {
  const sandbox = makeSandbox(`velmo-bench-stream-${history}-`);
  const env = {
    ...chatAgentEnv(sandbox),
    CHAT_AGENT_HISTORY: String(history),
    CHAT_AGENT_LONG_REPLY: String(REPLY_CHARS),
    CHAT_AGENT_DELTA: String(DELTA),
    CHAT_AGENT_DELTA_MS: String(DELTA_MS),
  };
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
const START = `${TIME_DRAW}
  const rec = { gaps: [], at: [], longTasks: null, seenRun: false, done: false, draws: 0, draw: [] };
  window.__streamBench = rec;
  // The page's draws of the conversation: one observer callback per batch of changes.
  rec.drawn = new MutationObserver(() => {
    if (!rec.seenRun || rec.done) return;
    rec.draws++;
    // The reply's first update is the first draw with text in the growing message.
    if (rec.first === undefined && !document.querySelector(".conv-live")?.textContent) return;
    rec.first ??= Date.now();
    rec.last = Date.now();
    timeDraw(rec);
  });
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
  return rec.done ? { gaps: rec.gaps, at: rec.at, longTasks: rec.longTasks, shown: text.length, draws: rec.draws,
    draw: rec.draw, first: rec.first, last: rec.last } : null;`;

// The bare page, in the box where the app draws its conversation: one scrolling box holding one
// text node, in the app's font and colours.
const LAYOUT = `const scroll = document.querySelector(".conv-scroll");
  const r = scroll.getBoundingClientRect();
  const text = getComputedStyle(document.querySelector(".conv-assistant .md p") ?? document.querySelector(".conv-assistant"));
  const page = [document.querySelector(".conversation"), document.body, document.documentElement]
    .map((e) => getComputedStyle(e).backgroundColor).find((c) => c !== "rgba(0, 0, 0, 0)") ?? "rgb(0, 0, 0)";
  return { left: r.left, top: r.top, width: r.width, height: r.height, padding: getComputedStyle(scroll).padding,
    font: text.font, color: text.color, background: page };`;

const BARE_PAGE = `const [l] = arguments;
  document.documentElement.style.cssText = "height: 100%; background: " + l.background;
  document.body.style.cssText = "margin: 0; height: 100%; overflow: hidden";
  document.body.innerHTML = "";
  const scroll = document.createElement("div");
  scroll.id = "bare-scroll";
  scroll.style.cssText = "position: absolute; box-sizing: border-box; overflow-y: auto; overflow-anchor: none;" +
    "left: " + l.left + "px; top: " + l.top + "px; width: " + l.width + "px; height: " + l.height + "px;" +
    "padding: " + l.padding + "; font: " + l.font + "; color: " + l.color;
  const reply = document.createElement("div");
  reply.id = "bare-reply";
  reply.style.cssText = "white-space: pre-wrap; overflow-wrap: anywhere";
  scroll.append(reply);
  document.body.append(scroll);`;

// One reply in the bare page: the agent's deltas arrive every 8 ms; the first delta after an update
// sets a 100 ms timer, which appends all that arrived and scrolls to the end. Frames are recorded
// from the first delta to two frames after the last update.
const BARE_REPLY = `${TIME_DRAW}
  const [text, delta, every, cadence] = arguments;
  const scroll = document.getElementById("bare-scroll");
  const reply = document.getElementById("bare-reply");
  reply.textContent = "";
  const node = document.createTextNode("");
  reply.append(node);
  scroll.scrollTop = 0;
  const rec = { gaps: [], at: [], draws: 0, done: false, shown: 0, draw: [] };
  window.__bareReply = rec;
  let received = 0;
  let timer = null;
  const update = () => {
    timer = null;
    node.appendData(text.slice(node.length, received));
    scroll.scrollTop = scroll.scrollHeight;
    rec.draws++;
    rec.first ??= Date.now();
    rec.last = Date.now();
    timeDraw(rec);
  };
  const receive = () => {
    received = Math.min(text.length, received + delta);
    timer ??= setTimeout(update, cadence);
    if (received < text.length) setTimeout(receive, every);
  };
  setTimeout(receive, every);
  let last = performance.now();
  const start = last;
  let after = 0;
  const tick = (now) => {
    rec.gaps.push(now - last);
    rec.at.push(now - start);
    last = now;
    if (node.length === text.length && ++after > 2) {
      rec.shown = reply.textContent.length;
      rec.done = true;
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

const BARE_RESULT = `const rec = window.__bareReply; return rec.done ? rec : null;`;

async function openBare(layout) {
  const wd = await WebDriver.start({ binary: BARE, env: { NO_AT_BRIDGE: "1", WEBKIT_DISABLE_DMABUF_RENDERER: "1" } });
  await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
  await wd.execute(BARE_PAGE, layout);
  return { wd, bare: true };
}

async function bareRound(w, text) {
  const pids = appProcesses(w.wd);
  const cpu = cpuByName(pids);
  const samples = sampler(pids);
  const start = Date.now();
  await w.wd.execute(BARE_REPLY, text, DELTA, DELTA_MS, CADENCE_MS);
  const r = await waitFor(() => w.wd.execute(BARE_RESULT), "the bare page's reply", 120_000, 200);
  const after = cpuByName(pids);
  samples.stop();
  r.phases = samples.split([start, r.first, r.last, Date.now()]);
  r.app = after.window - cpu.window;
  r.web = after.web - cpu.web;
  r.cpu = r.app + r.web;
  if (r.shown !== text.length) throw new Error(`the bare page showed ${r.shown} characters`);
  await new Promise((res) => setTimeout(res, 500));
  return r;
}

async function round(w) {
  await w.wd.execute(START);
  const pids = appProcesses(w.wd);
  const cpu = cpuByName(pids);
  const samples = sampler(pids);
  const start = Date.now();
  await w.wd.type(await w.wd.find(".composer__input"), "resposta longa" + ENTER);
  const r = await waitFor(() => w.wd.execute(RESULT), "the reply", 120_000, 200);
  const after = cpuByName(pids);
  samples.stop();
  r.phases = samples.split([start, r.first, r.last, Date.now()]);
  r.app = after.window - cpu.window;
  r.web = after.web - cpu.web;
  r.cpu = r.app + r.web;
  if (r.shown < 1_000) throw new Error(`the reply was not drawn (${r.shown} characters)`);
  // The save of the grown list, after its 450 ms debounce, stays out of the next round.
  await new Promise((res) => setTimeout(res, 1_500));
  return r;
}

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};

const text = longReply(REPLY_CHARS);
const small = await open(10);
const large = await open(10_000);
let bare = null;
const runs = { bare: [], 10: [], 10000: [] };
try {
  bare = await openBare(await small.wd.execute(LAYOUT));
  const order = [bare, small, large];
  for (let i = 0; i < ROUNDS; i++) {
    for (let k = 0; k < order.length; k++) {
      const w = order[(i + k) % order.length];
      if (w.bare) runs.bare.push(await bareRound(w, text));
      else runs[w.history].push(await round(w));
    }
  }
} finally {
  await bare?.wd.quit();
  for (const w of [small, large]) {
    await w.wd.quit();
    w.sandbox.cleanup();
  }
}

const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const summary = {};
for (const [name, list] of Object.entries(runs)) {
  const gaps = list.flatMap((r) => r.gaps);
  const tasks = list.every((r) => r.longTasks) ? list.flatMap((r) => r.longTasks) : null;
  summary[name] = {
    frames: gaps.length,
    longest: Math.max(...gaps),
    over50: gaps.filter((g) => g > 50).length,
    p95: percentile(gaps, 0.95),
    cpu: median(list.map((r) => r.cpu)),
    app: median(list.map((r) => r.app)),
    web: median(list.map((r) => r.web)),
    draws: median(list.map((r) => r.draws)),
    // Processor time before the first update, from it to the last, and after it (medians).
    phases: [0, 1, 2].map((k) => median(list.map((r) => r.phases[k]))),
    draw: median(list.flatMap((r) => r.draw)),
    drawSum: median(list.map((r) => r.draw.reduce((a, b) => a + b, 0))),
    run: median(list.map((r) => r.at[r.at.length - 1])),
    perRound: list.map((r) => `${Math.max(...r.gaps).toFixed(0)}`).join("/"),
    // Same-round ratios against the bare page's reply.
    cpuRatios: list.map((r, i) => r.cpu / runs.bare[i].cpu),
    longestRatios: list.map((r, i) => Math.max(...r.gaps) / Math.max(...runs.bare[i].gaps)),
    // Where in the run (ms after it started) each frame over 50 ms ended: the start, the stream or its end.
    slow: list
      .flatMap((r) => r.gaps.flatMap((g, i) => (g > 50 ? [`${g.toFixed(0)}@${r.at[i].toFixed(0)}`] : [])))
      .join(" "),
    longTasks: tasks ? `${tasks.length} long tasks, longest ${Math.max(0, ...tasks).toFixed(0)} ms` : "long tasks not reported by this engine",
  };
}
const label = { bare: "bare page", 10: "10 messages", 10000: "10,000 messages" };
for (const [name, s] of Object.entries(summary)) {
  const sides = name === "bare" ? "window" : "app";
  console.log(
    `${label[name]}: ${s.frames} frames over ${ROUNDS} rounds, longest ${s.longest.toFixed(1)} ms ` +
      `(per round ${s.perRound}), ${s.over50} over 50 ms${s.slow ? ` (ms@ms into the run: ${s.slow})` : ""}, p95 ${s.p95.toFixed(1)} ms; ` +
      `${name === "bare" ? "" : `${s.longTasks}; `}` +
      `processor time per reply (median) ${s.cpu.toFixed(0)} ms (${sides} ${s.app.toFixed(0)}, web ${s.web.toFixed(0)}) ` +
      `over ${s.draws} page draws of the conversation in a ${(s.run / 1000).toFixed(1)} s run; ` +
      `of it ${s.phases.map((x) => x.toFixed(0)).join(" / ")} ms before the first update / while it grows / after the last; ` +
      `a draw ${s.draw.toFixed(0)} ms (median), ${s.drawSum.toFixed(0)} ms per reply`,
  );
}
for (const name of ["10", "10000"]) {
  const s = summary[name];
  const rounds = (xs) => xs.map((x) => x.toFixed(2)).join("/");
  console.log(
    `${label[name]} / bare page: processor time ×${median(s.cpuRatios).toFixed(2)} (per round ${rounds(s.cpuRatios)}; goal ≤ 1.3), ` +
      `longest frame ×${median(s.longestRatios).toFixed(2)} (per round ${rounds(s.longestRatios)})`,
  );
}
const a = summary[10];
const b = summary[10000];
console.log(
  `ratio 10,000 / 10 messages: longest frame ${(b.longest / a.longest).toFixed(2)}, p95 ${(b.p95 / a.p95).toFixed(2)}, ` +
    `processor time ${(b.cpu / a.cpu).toFixed(2)} ` +
    `(goal: no frame over 50 ms with 10,000 messages; now ${b.over50})`,
);
