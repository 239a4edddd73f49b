// The model picker in the real velmo window with the conversational stand-in agent offering
// 2,000 models: the picker lists them, a picked model reaches the agent, and after a restart
// the reopened session asks for it again. Screenshots of the picker and the memory card at
// 1600×1000 and at the minimum 760×560 go to VELMO_E2E_ARTIFACTS (default: the working folder).
// Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chatAgentEnv, clickLabelled, makeSandbox, textOf, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();

describe("models in the real window", { timeout: 300_000 }, () => {
  let wd;
  let sandbox;
  let env;
  let log;

  before(() => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-models-");
    log = join(sandbox.root, "frames.log");
    env = { ...chatAgentEnv(sandbox), CHAT_AGENT_MODELS: "2000", CHAT_AGENT_LOG: log };
    mkdirSync(ARTIFACTS, { recursive: true });
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  const frames = (type) =>
    existsSync(log)
      ? readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)).filter((f) => f.type === type)
      : [];

  async function launch(width, height) {
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await wd.setWindowRect({ x: 0, y: 0, width, height });
    await waitFor(async () => (await textOf(wd, ".status-bar__agent"))?.includes("pronto"), "the default session to be ready", 60_000);
    await waitFor(() => wd.execute(`const b = document.querySelector(".model-picker__button"); return !!b && !b.disabled;`), "the model list", 60_000);
  }

  test("2,000 models listed; a pick reaches the agent and is asked for again after a restart", async () => {
    await launch(1600, 1000);
    assert.equal(await textOf(wd, ".model-picker__current"), "Modelo 0001");
    await clickLabelled(wd, ".model-picker__button");
    await waitFor(() => wd.execute(`return document.querySelectorAll(".model-picker__row").length > 0;`), "the popover");
    // Four provider groups of 500: headings of 25 px, gaps of 8 px, rows of 46 px.
    assert.equal(await wd.execute(`return document.querySelector(".model-picker__list").scrollHeight;`), 4 * 25 + 3 * 8 + 2000 * 46);
    assert.equal(await wd.execute(`return document.querySelector(".model-picker__row.is-highlighted")?.dataset.model;`), "openai/modelo-0001");
    assert.equal(await textOf(wd, ".model-picker__free-switch .model-picker__count"), "40");
    await wd.screenshot(join(ARTIFACTS, "models-picker-1600.png"));
    await wd.execute(`const s = document.querySelector(".model-picker__search"); s.value = "modelo 1234"; s.dispatchEvent(new Event("input", { bubbles: true }));`);
    await waitFor(() => wd.execute(`return document.querySelectorAll(".model-picker__row").length === 1;`), "the search");
    await clickLabelled(wd, ".model-picker__row");
    await waitFor(() => frames("set_model").some((f) => f.modelId === "modelo-1234"), "set_model to reach the agent");
    await waitFor(async () => (await textOf(wd, ".model-picker__current")) === "Modelo 1234", "the picked model shown");

    // The memory card in the activity panel.
    if (!(await wd.execute(`return !!document.querySelector(".memory-card");`))) await clickLabelled(wd, ".top-bar__panel");
    await waitFor(() => wd.execute(`return !!document.querySelector(".memory-card");`), "the memory card");
    await wd.execute(`const t = document.querySelector(".memory-card__toggle"); if (t.getAttribute("aria-expanded") !== "true") t.click();`);
    await waitFor(() => wd.execute(`return !!document.querySelector(".memory-card__body select");`), "the memory card open");
    await wd.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));`);
    await wd.screenshot(join(ARTIFACTS, "models-memory-1600.png"));

    // WebKit's network process writes local storage, where the per-session model lives, to disk
    // on a short timer, not at once; give it that time before closing the window.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await wd.quit();
    wd = null;
    const before = frames("set_model").length;
    await launch(760, 560);
    await waitFor(() => frames("set_model").length > before, "the stored model to be asked for again", 60_000);
    assert.equal(frames("set_model").at(-1).modelId, "modelo-1234");
    await clickLabelled(wd, ".model-picker__button");
    await waitFor(() => wd.execute(`return document.querySelectorAll(".model-picker__row").length > 0;`), "the popover");
    await wd.screenshot(join(ARTIFACTS, "models-picker-760.png"));
  });
});
