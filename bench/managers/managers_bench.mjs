// The skill dialog (installed list and a preview) and the card "Skills e MCP" in the real window,
// with 200 installed skills, a 200-skill source and 100 MCP servers against 20 of each: two windows
// (each with its own HOME and the stand-in agent) measured in alternating rounds, the medians and
// their ratio printed. Each time runs in the page from the click to the frame after the items are
// drawn, the back end's reading included.
// Needs a build with -DVELMO_TEST_HOOKS=ON.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node bench/managers/managers_bench.mjs <velmo> [rounds]
// (with VELMO_FAKE_RUVO naming the fake agent, the agent's other command lines are answered too).
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  chatAgentEnv,
  fakeAgentFiles,
  makeSandbox,
  textOf,
  waitFor,
  WebDriver,
} from "../../tests/e2e/webdriver.mjs";

const BINARY = process.argv[2] || process.env.VELMO_BINARY;
const ROUNDS = Number(process.argv[3] || 9);
if (!BINARY || !existsSync(BINARY))
  throw new Error("usage: managers_bench.mjs <velmo executable> [rounds]");

function skills(root, n) {
  for (let i = 0; i < n; i++) {
    const dir = join(root, `skill-${i}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(
      join(dir, "SKILL.md"),
      `---\nname: skill-${i}\ndescription: Habilidade de teste número ${i}.\n---\n\nFaça a tarefa ${i}.\n`,
    );
  }
}

async function open(n) {
  const sandbox = makeSandbox(`velmo-bench-managers-${n}-`);
  const env = chatAgentEnv(sandbox);
  const { configDir } = fakeAgentFiles(sandbox);
  skills(join(configDir, "skills"), n);
  skills(join(sandbox.root, "source"), n);
  const servers = {};
  for (let i = 0; i < n / 2; i++)
    servers[`server-${i}`] = { command: "node", args: [`s${i}.js`] };
  writeFileSync(
    join(configDir, "mcp.json"),
    JSON.stringify({ mcpServers: servers }),
  );
  const wd = await WebDriver.start({ binary: BINARY, env });
  await wd.waitForApp();
  await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
  await waitFor(
    async () => (await textOf(wd, ".status-bar__agent"))?.includes("pronto"),
    "the session",
    60_000,
  );
  const present = () =>
    wd.execute(`return !!document.querySelector(".integrations");`);
  if (!(await present()))
    await wd.execute(`document.querySelector(".top-bar__panel")?.click();`);
  await waitFor(present, "the card");
  return { wd, sandbox, n, source: join(sandbox.root, "source") };
}

// One round: the card opened, the skill dialog opened from it, a preview of the source, then
// everything closed. Answers [card ms, dialog ms, preview ms].
const ROUND = `const [source, n] = arguments; const done = arguments[arguments.length - 1];
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const until = async (ok) => { while (!ok()) await frame(); };
  const count = (css) => document.querySelectorAll(css).length;
  (async () => {
    const toggle = document.querySelector(".integrations__toggle");
    const t0 = performance.now();
    toggle.click();
    await frame();
    await until(() => document.querySelector(".integrations__body")?.getAttribute("aria-busy") === "false" && count(".integrations__name") >= n + n / 2);
    const t1 = performance.now();
    [...document.querySelectorAll(".integrations button")].find((b) => b.textContent === "Importar/gerenciar skills").click();
    await until(() => count(".managers__card") >= n + 2);
    const t2 = performance.now();
    [...document.querySelectorAll(".managers__tab")].find((b) => b.textContent === "Importar skills").click();
    await frame();
    const input = document.querySelector("#velmo-managers-source");
    input.value = source;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await frame();
    const t3 = performance.now();
    [...document.querySelectorAll(".managers button")].find((b) => b.textContent === "Escanear").click();
    await until(() => count(".managers__candidates li") >= n);
    const t4 = performance.now();
    document.querySelector(".modal.managers .modal__close").click();
    await until(() => !document.querySelector(".modal.managers"));
    toggle.click();
    await until(() => !document.querySelector(".integrations__body"));
    done([t1 - t0, t2 - t1, t4 - t3]);
  })();`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

const small = await open(20);
const large = await open(200);
const times = { 20: [[], [], []], 200: [[], [], []] };
try {
  for (let i = 0; i < ROUNDS; i++) {
    for (const w of i % 2 === 0 ? [small, large] : [large, small]) {
      const r = await w.wd.executeAsync(ROUND, w.source, w.n);
      r.forEach((ms, k) => times[w.n][k].push(ms));
    }
  }
} finally {
  for (const w of [small, large]) {
    await w.wd.quit();
    w.sandbox.cleanup();
  }
}
[
  "the card (skills and MCP)",
  "the skill dialog's list",
  "a skill preview",
].forEach((what, k) => {
  const a = median(times[20][k]);
  const b = median(times[200][k]);
  console.log(
    `${what}: 20 ${a.toFixed(1)} ms, 200 ${b.toFixed(1)} ms, ratio ${(b / a).toFixed(2)} (goal ≤ 2)`,
  );
});
