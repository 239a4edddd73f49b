// Auto routing in the real window, as a new user meets it, with the conversational stand-in agent
// and no session bus (so no Secret Service): the "Auto" switch opens "Modo automático", which
// says to start the keyring and offers no key field; routing switched on without a key or a
// fallback classifier still sends the prompt to the current model, with the router's warning,
// and never switches the model. At 1600×1000 and at the minimum 760×560, where the dialog must
// fit and scroll. Screenshots go to VELMO_E2E_ARTIFACTS.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test tests/e2e_routing/routing.test.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chatAgentEnv, makeSandbox, textOf, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();
const ENTER = "\uE007";
const KEYRING_TEXT =
  "O armazenamento protegido do sistema (Secret Service) não está disponível. Inicie o chaveiro da sua sessão e abra esta janela novamente.";

describe("auto routing in the real window", { timeout: 300_000 }, () => {
  let wd;
  let sandbox;
  let env;
  let log;

  before(() => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-routing-");
    log = join(sandbox.root, "frames.log");
    env = {
      ...chatAgentEnv(sandbox),
      CHAT_AGENT_MODELS: "40",
      CHAT_AGENT_LOG: log,
      // No session bus: the key store reports its storage unavailable.
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/velmo-no-bus",
    };
    mkdirSync(ARTIFACTS, { recursive: true });
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  const frames = () =>
    existsSync(log)
      ? readFileSync(log, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l))
      : [];

  async function ready() {
    await waitFor(
      async () => (await textOf(wd, ".status-bar__agent"))?.includes("pronto"),
      "the default session to be ready",
      60_000,
    );
    await waitFor(
      () =>
        wd.execute(
          `const b = document.querySelector(".model-picker__button"); return !!b && !b.disabled;`,
        ),
      "the model list",
      60_000,
    );
  }

  async function openDialog() {
    await wd.execute(`document.querySelector(".routing-switch").click();`);
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".routing .routing__body");`),
      "the dialog",
    );
    await waitFor(
      async () =>
        (await wd.execute(`return document.querySelector(".routing").textContent;`)).includes(
          KEYRING_TEXT,
        ),
      "the status read",
    );
  }

  test("the switch, the dialog without a keyring and a send whose router cannot answer", async () => {
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
    await ready();
    assert.equal(await textOf(wd, ".routing-switch"), "Auto manual");
    await openDialog();
    assert.equal(
      await wd.execute(`return document.querySelector(".routing input[type=password]");`),
      null,
    );
    await wd.screenshot(join(ARTIFACTS, "routing-dialog-1600.png"));

    // Manual tiers chosen by keyboard-reachable selects; activation stays blocked without a key
    // or a fallback classifier.
    await wd.execute(`const t = document.querySelector(".routing__enable input"); t.click();`);
    const blocked = await wd.execute(
      `return [...document.querySelectorAll(".routing button")].find((b) => b.textContent === "Salvar e ativar").disabled;`,
    );
    assert.equal(blocked, true);
    await wd.execute(`document.querySelector(".modal__close").click();`);

    // Routing on with nothing to classify with: stored as a returning user would have it.
    await wd.execute(
      `localStorage.setItem("ruvo-studio:auto-routing.v1", JSON.stringify({ enabled: true, models: { light: "openai/modelo-0001", standard: "openai/modelo-0001", complex: "openai/modelo-0001" } }));`,
    );
    await wd.execute(`location.reload();`);
    await wd.waitForApp();
    await ready();
    assert.equal(await textOf(wd, ".routing-switch"), "Auto ligado");
    await wd.type(await wd.find(".composer__input"), "Explique este projeto" + ENTER);
    await waitFor(
      () => frames().some((f) => f.type === "prompt" && f.message === "Explique este projeto"),
      "the prompt to reach the agent",
    );
    await waitFor(
      async () =>
        (await textOf(wd, ".feedback-strip span"))?.startsWith(
          "O roteador não respondeu. Enviei ao modelo atual (Modelo 0001).",
        ),
      "the router's warning",
    );
    assert.equal(frames().filter((f) => f.type === "set_model").length, 0);
    const history = JSON.parse(
      await wd.execute(`return localStorage.getItem("ruvo-studio:auto-route-history.v1");`),
    );
    assert.equal(history.length, 1);
    assert.equal(history[0].classifierSource, "none");
    await wd.screenshot(join(ARTIFACTS, "routing-send-1600.png"));

    // The minimum window: the dialog fits and its body scrolls.
    await wd.setWindowRect({ x: 0, y: 0, width: 760, height: 560 });
    await openDialog();
    const fit =
      await wd.execute(`const m = document.querySelector(".modal.routing").getBoundingClientRect();
      const b = document.querySelector(".routing__body");
      return { top: m.top, bottom: m.bottom, left: m.left, right: m.right, w: innerWidth, h: innerHeight, scrolls: b.scrollHeight > b.clientHeight };`);
    assert.ok(fit.top >= 0 && fit.left >= 0, JSON.stringify(fit));
    assert.ok(fit.bottom <= fit.h && fit.right <= fit.w, JSON.stringify(fit));
    assert.ok(fit.scrolls, "the dialog's body scrolls");
    await wd.screenshot(join(ARTIFACTS, "routing-dialog-760.png"));
    await wd.execute(
      `const b = document.querySelector(".routing__body"); b.scrollTop = b.scrollHeight;`,
    );
    await wd.screenshot(join(ARTIFACTS, "routing-dialog-760-end.png"));
    await wd.execute(`document.querySelector(".modal__close").click();`);
    await waitFor(
      () => wd.execute(`return !document.querySelector(".routing");`),
      "the dialog to close",
    );
    await wd.screenshot(join(ARTIFACTS, "routing-topbar-760.png"));
  });
});
