// Opening the model picker and one search keystroke in the real window, with 2,000 models
// against 20: two windows (each with its own data folder and the stand-in agent offering that
// many models) measured in alternating rounds, the medians and their ratio printed. Each time
// runs in the page from the click or the input event to the frame after the rows are drawn.
// Needs a build with -DVELMO_TEST_HOOKS=ON.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/models/picker_bench.mjs <velmo> [rounds]
// (with VELMO_FAKE_RUVO naming the fake agent, the agent's other command lines are answered too).
import { existsSync } from "node:fs";

import { chatAgentEnv, makeSandbox, textOf, waitFor, WebDriver } from "../../tests/e2e/webdriver.mjs";

const BINARY = process.argv[2] || process.env.VELMO_BINARY;
const ROUNDS = Number(process.argv[3] || 15);
if (!BINARY || !existsSync(BINARY)) throw new Error("usage: picker_bench.mjs <velmo executable> [rounds]");

async function open(models) {
  const sandbox = makeSandbox(`velmo-bench-models-${models}-`);
  const wd = await WebDriver.start({ binary: BINARY, env: { ...chatAgentEnv(sandbox), CHAT_AGENT_MODELS: String(models) } });
  await wd.waitForApp();
  await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
  await waitFor(async () => (await textOf(wd, ".status-bar__agent"))?.includes("pronto"), "the session", 60_000);
  await waitFor(() => wd.execute(`const b = document.querySelector(".model-picker__button"); return !!b && !b.disabled;`), "the list", 60_000);
  return { wd, sandbox, models };
}

// One round: open the picker, type one character, close it. Answers [open ms, keystroke ms].
const ROUND = `const done = arguments[arguments.length - 1];
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const until = async (ok) => { while (!ok()) await frame(); };
  (async () => {
    const button = document.querySelector(".model-picker__button");
    const t0 = performance.now();
    button.click();
    await until(() => document.querySelectorAll(".model-picker__row").length > 0);
    const t1 = performance.now();
    const search = document.querySelector(".model-picker__search");
    const before = document.querySelector(".model-picker__list")?.textContent;
    const t2 = performance.now();
    search.value = "9";
    search.dispatchEvent(new Event("input", { bubbles: true }));
    await until(() => document.querySelector(".model-picker__list")?.textContent !== before || document.querySelector(".model-picker__empty"));
    const t3 = performance.now();
    search.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until(() => !document.querySelector(".model-picker__popover"));
    done([t1 - t0, t3 - t2]);
  })();`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

const small = await open(20);
const large = await open(2000);
const times = { 20: { open: [], key: [] }, 2000: { open: [], key: [] } };
try {
  for (let i = 0; i < ROUNDS; i++) {
    for (const w of i % 2 === 0 ? [small, large] : [large, small]) {
      const [o, k] = await w.wd.executeAsync(ROUND);
      times[w.models].open.push(o);
      times[w.models].key.push(k);
    }
  }
} finally {
  for (const w of [small, large]) {
    await w.wd.quit();
    w.sandbox.cleanup();
  }
}
for (const what of ["open", "key"]) {
  const a = median(times[20][what]);
  const b = median(times[2000][what]);
  console.log(`${what === "open" ? "open the picker" : "one search keystroke"}: 20 models ${a.toFixed(1)} ms, 2,000 models ${b.toFixed(1)} ms, ratio ${(b / a).toFixed(2)} (goal ≤ 2)`);
}
