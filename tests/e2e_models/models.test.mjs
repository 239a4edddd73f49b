// The model picker in the real velmo window with the conversational stand-in agent offering
// 2,000 models: the picker lists them, a picked model reaches the agent, and after a restart
// the reopened session asks for it again. In a second start the stand-in refuses the list as too
// large, so it comes from the fake agent's `models --json`; there the memory card's backend
// change, its Hindsight readiness test and a vendor login run against the fake agent.
// Screenshots of the picker, the memory card and the login dialog at 1600×1000, and of the
// picker and the login dialog at the minimum 760×560 (where the activity panel is closed), go to
// VELMO_E2E_ARTIFACTS (default: the working folder).
// Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable, VELMO_FAKE_RUVO
// the fake agent.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chatAgentEnv,
  clickLabelled,
  fakeAgentFiles,
  makeSandbox,
  textOf,
  waitFor,
  waitForModels,
  waitForLocalStorageOnDisk,
  WebDriver,
} from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();

describe("models in the real window", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;
  let env;
  let log;
  let second;
  let server;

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
    if (second) second.cleanup();
    if (server) server.close();
  });

  const lines = (file) =>
    existsSync(file)
      ? readFileSync(file, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l))
      : [];
  const frames = (type, file = log) => lines(file).filter((f) => f.type === type);

  async function launch(width, height) {
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await wd.setWindowRect({ x: 0, y: 0, width, height });
    await waitForModels(wd);
  }

  test("2,000 models listed; a pick reaches the agent and is asked for again after a restart", async () => {
    await launch(1600, 1000);
    assert.equal(await textOf(wd, ".model-picker__current"), "Modelo 0001");
    await clickLabelled(wd, ".model-picker__button");
    await waitFor(
      () => wd.execute(`return document.querySelectorAll(".model-picker__row").length > 0;`),
      "the popover",
    );
    // Four provider groups of 500: headings of 25 px, gaps of 8 px, rows of 46 px.
    assert.equal(
      await wd.execute(`return document.querySelector(".model-picker__list").scrollHeight;`),
      4 * 25 + 3 * 8 + 2000 * 46,
    );
    assert.equal(
      await wd.execute(
        `return document.querySelector(".model-picker__row.is-highlighted")?.dataset.model;`,
      ),
      "openai/modelo-0001",
    );
    assert.equal(await textOf(wd, ".model-picker__free-switch .model-picker__count"), "40");
    await wd.screenshot(join(ARTIFACTS, "models-picker-1600.png"));
    await wd.execute(
      `const s = document.querySelector(".model-picker__search"); s.value = "modelo 1234"; s.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    await waitFor(
      () => wd.execute(`return document.querySelectorAll(".model-picker__row").length === 1;`),
      "the search",
    );
    await clickLabelled(wd, ".model-picker__row");
    await waitFor(
      () => frames("set_model").some((f) => f.modelId === "modelo-1234"),
      "set_model to reach the agent",
    );
    await waitFor(
      async () => (await textOf(wd, ".model-picker__current")) === "Modelo 1234",
      "the picked model shown",
    );

    // The memory card in the activity panel.
    if (!(await wd.execute(`return !!document.querySelector(".memory-card");`)))
      await clickLabelled(wd, ".top-bar__panel");
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".memory-card");`),
      "the memory card",
    );
    await wd.execute(
      `const t = document.querySelector(".memory-card__toggle"); if (t.getAttribute("aria-expanded") !== "true") t.click();`,
    );
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".memory-card__body select");`),
      "the memory card open",
    );
    await wd.executeAsync(
      `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));`,
    );
    await wd.screenshot(join(ARTIFACTS, "models-memory-1600.png"));

    // The per-session model lives in local storage: the restart waits until it is on disk.
    await waitForLocalStorageOnDisk(wd, sandbox);
    await wd.quit();
    wd = null;
    const before = frames("set_model").length;
    await launch(760, 560);
    await waitFor(
      () => frames("set_model").length > before,
      "the stored model to be asked for again",
    );
    assert.equal(frames("set_model").at(-1).modelId, "modelo-1234");
    await clickLabelled(wd, ".model-picker__button");
    await waitFor(
      () => wd.execute(`return document.querySelectorAll(".model-picker__row").length > 0;`),
      "the popover",
    );
    await wd.screenshot(join(ARTIFACTS, "models-picker-760.png"));
  });

  test("refused as too large, the list comes from the agent; memory backend, Hindsight readiness and a vendor login", async () => {
    await wd?.quit();
    wd = null;
    // A Hindsight server on this machine answering its readiness with 204.
    const asked = [];
    server = createServer((req, res) => {
      asked.push(req.url);
      res.writeHead(204).end();
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const hindsight = `http://127.0.0.1:${server.address().port}`;

    second = makeSandbox("velmo-e2e-models-refused-");
    log = join(second.root, "frames.log");
    const fake = fakeAgentFiles(second);
    const received = join(second.root, "login-received.txt");
    mkdirSync(fake.configDir, { recursive: true });
    writeFileSync(
      fake.store,
      JSON.stringify({ "memory.backend": "hindsight", "hindsight.apiUrl": hindsight }),
    );
    const scenario = {
      models: { count: 2000 },
      login: {
        stdout: "Abra https://auth.example.test/device?user_code=QWER-1234 no navegador.\n",
        question: "Cole o código de autorização:",
        receivedFile: received,
      },
    };
    env = {
      ...chatAgentEnv(second, undefined, scenario),
      CHAT_AGENT_MODELS_REFUSED: "1",
      CHAT_AGENT_LOG: log,
    };
    const calls = (...args) =>
      lines(fake.log).filter((c) => args.every((a, i) => c.args[i] === a)).length;

    await launch(1600, 1000);
    assert.equal(frames("get_available_models").length >= 1, true);
    await waitFor(() => calls("models", "--json") >= 1, "the list through the fake agent");
    await clickLabelled(wd, ".model-picker__button");
    await waitFor(
      () => wd.execute(`return document.querySelectorAll(".model-picker__row").length > 0;`),
      "the popover",
    );
    // Seven provider groups (prov-0 … prov-6), no current model to add.
    assert.equal(
      await wd.execute(`return document.querySelector(".model-picker__list").scrollHeight;`),
      7 * 25 + 6 * 8 + 2000 * 46,
    );
    await wd.execute(
      `const s = document.querySelector(".model-picker__search"); s.value = "model 1999"; s.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    await waitFor(
      () => wd.execute(`return document.querySelectorAll(".model-picker__row").length === 1;`),
      "the search",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".model-picker__row").dataset.model;`),
      "prov-4/model-1999",
    );
    await wd.execute(
      `document.querySelector(".model-picker__search").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`,
    );
    await waitFor(
      () => wd.execute(`return !document.querySelector(".model-picker__row");`),
      "the picker closed",
    );

    // The memory card reads Hindsight from the agent's configuration; its readiness is tested.
    if (!(await wd.execute(`return !!document.querySelector(".memory-card");`)))
      await clickLabelled(wd, ".top-bar__panel");
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".memory-card");`),
      "the memory card",
    );
    await wd.execute(
      `const t = document.querySelector(".memory-card__toggle"); if (t.getAttribute("aria-expanded") !== "true") t.click();`,
    );
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".memory-card select")?.value === "hindsight";`),
      "the backend read",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".memory-card input[type=url]").value;`),
      hindsight,
    );
    assert.ok(await clickLabelled(wd, ".memory-card button", "Testar prontidão"));
    assert.equal(
      await waitFor(() => textOf(wd, ".memory-card__ready"), "the readiness"),
      "Pronto · HTTP 204",
    );
    assert.deepEqual(asked, ["/health/ready"]);
    await wd.screenshot(join(ARTIFACTS, "models-memory-hindsight-1600.png"));
    // The card's long texts wrap inside the panel, which keeps within its limits: at most 900 px
    // and the window less the sidebar and 480 px.
    const [panelWidth, room] = await wd.execute(
      `const width = (c) => document.querySelector(c).getBoundingClientRect().width;
       return [width(".shell__panel"), Math.min(900, innerWidth - width(".shell__sidebar") - 480)];`,
    );
    assert.ok(panelWidth <= room, `panel ${panelWidth} px, room ${room} px`);

    // "local" is stored in the agent's configuration and the session restarts under it.
    const starts = frames("started").length;
    await wd.execute(
      `const s = document.querySelector(".memory-card select"); s.value = "local"; s.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await waitFor(
      () => JSON.parse(readFileSync(fake.store, "utf8"))["memory.backend"] === "local",
      "local in the agent's configuration",
    );
    await waitFor(() => frames("started").length > starts, "a new agent process");
    await waitFor(
      async () => (await textOf(wd, ".status-bar__agent"))?.includes("pronto"),
      "the session ready again",
    );
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".memory-card select")?.value === "local" && !document.querySelector(".memory-card select").disabled;`,
        ),
      "the card on local",
    );
    assert.equal(await textOf(wd, ".memory-card__error"), null);
    // The reconnection emptied the model list; it comes back through the fake agent.
    await waitFor(
      () =>
        wd.execute(
          `const b = document.querySelector(".model-picker__button"); return !!b && !b.disabled;`,
        ),
      "the model list again",
    );
    assert.ok(
      calls("config", "get", "memory.backend", "--json") >= 2,
      "the change was read back from the agent",
    );
    await wd.screenshot(join(ARTIFACTS, "models-memory-local-1600.png"));

    // A vendor login: the link becomes a button, the code typed reaches the agent and is shown
    // masked, and the success asks for the models again.
    assert.ok(await clickLabelled(wd, ".sidebar__settings"), "no Configurações button");
    await waitFor(() => textOf(wd, ".settings-hub"), "the hub");
    // "Gerenciar vendors" once the hub counts the vendors of the list.
    await waitFor(
      () => clickLabelled(wd, ".settings-hub button", "Gerenciar vendors"),
      "Gerenciar vendors",
    );
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".login-dialog");`),
      "the login dialog",
    );
    assert.ok(await clickLabelled(wd, ".login-dialog button", "Iniciar login"));
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".login-dialog input[type=password]");`),
      "the answer field",
    );
    await waitFor(
      async () => (await textOf(wd, ".login-dialog__output"))?.includes("Cole o código"),
      "the question",
    );
    assert.equal(
      await wd.execute(`return document.querySelectorAll(".login-dialog__link").length;`),
      1,
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".login-dialog__link").title;`),
      "https://auth.example.test/device?user_code=QWER-1234",
    );
    await wd.screenshot(join(ARTIFACTS, "models-login-1600.png"));
    const listed = calls("models", "--json");
    await wd.type(await wd.find(".login-dialog input[type=password]"), "codigo-secreto-42");
    assert.ok(await clickLabelled(wd, ".login-dialog button", "Enviar ao login do Ruvo"));
    await waitFor(() => textOf(wd, ".login-dialog__ok"), "the login to succeed");
    assert.equal(readFileSync(received, "utf8"), "codigo-secreto-42\n");
    const output = await textOf(wd, ".login-dialog__output");
    assert.ok(output.includes("[credencial ocultada]"), output);
    assert.ok(!output.includes("codigo-secreto-42"), output);
    assert.deepEqual(
      lines(fake.log)
        .filter((c) => c.args[0] === "login")
        .map((c) => c.args),
      [["login", "openai-codex"]],
    );
    await waitFor(
      () => calls("models", "--json") > listed,
      "the models asked for again after the login",
    );
    await wd.screenshot(join(ARTIFACTS, "models-login-done-1600.png"));
    await wd.setWindowRect({ x: 0, y: 0, width: 760, height: 560 });
    await wd.executeAsync(
      `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));`,
    );
    await wd.screenshot(join(ARTIFACTS, "models-login-done-760.png"));
  });
});
