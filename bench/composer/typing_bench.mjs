// Typing in the real window with a 10,000-message session open: 200 characters, sent as real
// key events (one WebDriver action sequence of key downs and ups), into the composer, the
// sidebar's search field and, as the reference, a plain <textarea> added to the composer beside
// its field (same class, same layout, no handlers), in alternating rounds. The page notes each key's keydown time and the first animation frame whose
// field holds it. WebKitWebDriver hands over the next key only once the page has handled the
// last one, and with a pause of its own between keys it cannot keep 60 keys a second even for the
// plain field on this machine, so the keys go without pauses: as fast as the page takes them. Per
// key, "late" is how long after a typist at 60/s pressed it (first key + n × 16.7 ms, or its own
// keydown where the driver sent it sooner) it was shown; "key → frame" is from its own keydown. Prints
// median, p95 and max of each, the keys a second the field took (median of the rounds), and the
// ratios against the plain field; the keys-a-second ratio is the median of each round's ratio
// against the plain field's round typed next to it, so a load that drifts over the run cancels out.
// A round's rate swings by a tenth or more on a shared machine: ten rounds by default.
// Needs a build with -DVELMO_TEST_HOOKS=ON.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/composer/typing_bench.mjs <velmo> [rounds]
// (with VELMO_FAKE_RUVO naming the fake agent, the agent's other command lines are answered too).
import { existsSync } from "node:fs";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../../tests/e2e/webdriver.mjs";

const BINARY = process.argv[2] || process.env.VELMO_BINARY;
const ROUNDS = Number(process.argv[3] || 10);
const HISTORY = 10_000;
const KEYS = 200;
const PACE_MS = 1000 / 60;
if (!BINARY || !existsSync(BINARY)) throw new Error("usage: typing_bench.mjs <velmo executable> [rounds]");

const TEXT = "olha a soma dos dois números e diz se está certa depois de tudo ".repeat(4).slice(0, KEYS);

const FIELDS = {
  composer: ".composer__input",
  search: ".sidebar__search input",
  plain: "#bench-plain-field",
};

// Empties the field, focuses it and starts watching it: a key down notes its time, every frame
// notes the keys its field now holds. `window.__typing` collects them.
const ARM = `const [css] = arguments;
  let el = document.querySelector(css);
  if (!el && css === "#bench-plain-field") {
    // In the same layout as the composer's field: right after it in the composer, with its class
    // (so its size, style and containment), only without the composer's handlers.
    const composer = document.querySelector(".composer__input");
    el = document.createElement("textarea");
    el.id = "bench-plain-field";
    el.rows = 3;
    el.className = composer.className;
    composer.after(el);
  }
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set;
  setter.call(el, "");
  el.dispatchEvent(new Event("input", { bubbles: true }));
  el.focus();
  const rec = { down: [], shown: [], stop: false };
  window.__typing = rec;
  const onDown = (e) => { if (e.key.length === 1) rec.down.push(e.timeStamp); };
  el.addEventListener("keydown", onDown, true);
  const frame = () => {
    const n = el.value.length;
    const at = performance.now();
    while (rec.shown.length < Math.min(n, rec.down.length)) rec.shown.push(at);
    if (rec.stop) { el.removeEventListener("keydown", onDown, true); return; }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return document.activeElement === el;`;

// Waits for the last key to be shown, stops watching and answers the times and the final text.
const COLLECT = `const [keys, css] = arguments; const done = arguments[arguments.length - 1];
  const rec = window.__typing;
  const check = () => {
    if (rec.shown.length < keys) return requestAnimationFrame(check);
    rec.stop = true;
    done({ down: rec.down, shown: rec.shown, value: document.querySelector(css).value });
  };
  check();`;

function actions(text) {
  const list = [];
  for (const ch of text) {
    list.push({ type: "keyDown", value: ch }, { type: "keyUp", value: ch });
  }
  return { actions: [{ type: "key", id: "keyboard", actions: list }] };
}

async function typeInto(wd, field) {
  const css = FIELDS[field];
  if (!(await wd.execute(ARM, css))) throw new Error(`could not focus the ${field} field`);
  await wd.cmd("POST", "/actions", actions(TEXT));
  await wd.cmd("DELETE", "/actions");
  const { down, shown, value } = await wd.executeAsync(COLLECT, KEYS, css);
  if (value !== TEXT) throw new Error(`the ${field} field holds ${JSON.stringify(value)}`);
  // Leave the sidebar listing unfiltered for the next round.
  await wd.execute(ARM.replace("el.focus();", ""), css);
  await wd.execute(`window.__typing.stop = true;`);
  return {
    frame: down.map((t, i) => shown[i] - t),
    late: shown.map((t, i) => t - Math.min(down[i], down[0] + i * PACE_MS)),
    rate: ((KEYS - 1) * 1000) / (shown[KEYS - 1] - down[0]),
  };
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

const sandbox = makeSandbox("velmo-bench-typing-");
const wd = await WebDriver.start({ binary: BINARY, env: { ...chatAgentEnv(sandbox), CHAT_AGENT_HISTORY: String(HISTORY) } });
const runs = { composer: [], search: [], plain: [] };
try {
  await wd.waitForApp();
  await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
  await waitFor(() => wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto" && document.querySelectorAll(".message").length > 0;`), "the long session", 120_000);
  await waitFor(() => wd.execute(`return !!document.querySelector(".sidebar__search input");`), "the sidebar", 60_000);
  const order = ["plain", "composer", "search"];
  for (let i = 0; i < ROUNDS; i++) {
    for (const field of i % 2 === 0 ? order : [...order].reverse()) runs[field].push(await typeInto(wd, field));
  }
} finally {
  await wd.quit();
  sandbox.cleanup();
}
const stats = (field, what) => {
  const xs = runs[field].flatMap((r) => r[what]);
  return { median: quantile(xs, 0.5), p95: quantile(xs, 0.95), max: Math.max(...xs) };
};
const rate = (field) => quantile(runs[field].map((r) => r.rate), 0.5);
const rateRatio = (field) => quantile(runs[field].map((r, i) => r.rate / runs.plain[i].rate), 0.5);
const show = (field, what) => {
  const m = stats(field, what);
  const ref = stats("plain", what);
  return Object.entries(m)
    .map(([k, v]) => `${k} ${v.toFixed(0)}${field === "plain" ? "" : ` (×${(v / Math.max(ref[k], 1)).toFixed(1)})`}`)
    .join(", ");
};
for (const field of ["plain", "composer", "search"]) {
  const ratio = field === "plain" ? "" : ` (×${rateRatio(field).toFixed(2)})`;
  console.log(`${field.padEnd(8)} late vs 60/s: ${show(field, "late")} ms | key → frame: ${show(field, "frame")} ms | ${rate(field).toFixed(0)} keys/s${ratio} (goal ≥ 60)`);
}
