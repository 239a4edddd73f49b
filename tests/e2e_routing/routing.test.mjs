// Auto routing in the real window, as a new user meets it, with the conversational stand-in agent.
// Without a session bus (so no Secret Service) the "Auto" switch opens "Modo automático", which
// says to start the keyring and offers no key field; routing switched on without a key or a
// fallback classifier still sends the prompt to the current model, with the router's warning,
// and never switches the model. With the fresh keyring that tests/auto_router/with_keyring.sh
// starts, and loopback HTTPS stand-ins for the classifier and the rankings
// (tests/http/test_server.mjs), a key typed into the dialog is sealed, tested and used to load the
// rankings, and a routed prompt reaches the agent after its model and thinking level changed. At
// 1600×1000 and at the minimum 760×560, where the dialog must fit and scroll. Screenshots go to
// VELMO_E2E_ARTIFACTS.
// Run: dbus-run-session -- sh tests/auto_router/with_keyring.sh \
//   xvfb-run -a -s "-screen 0 1920x1080x24" node --test tests/e2e_routing/routing.test.mjs
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";

import {
  chatAgentEnv,
  makeSandbox,
  testCertificate,
  textOf,
  waitFor,
  waitForModels,
  WebDriver,
} from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();
const ENTER = "\uE007";
const ESCAPE = "\uE00C";
const KEYRING_TEXT =
  "O armazenamento protegido do sistema (Secret Service) não está disponível. Inicie o chaveiro da sua sessão e abra esta janela novamente.";
const TEST_SERVER = fileURLToPath(new URL("../http/test_server.mjs", import.meta.url));

/** @param {string} log */
const jsonLines = (log) =>
  existsSync(log)
    ? readFileSync(log, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

/**
 * Opens "Modo automático" from the top bar's switch and waits until the dialog shows `text`.
 * @param {WebDriver} wd
 * @param {string} text
 */
async function openDialog(wd, text) {
  await wd.execute(`document.querySelector(".routing-switch").click();`);
  await waitFor(
    () => wd.execute(`return !!document.querySelector(".routing .routing__body");`),
    "the dialog",
  );
  await waitFor(
    async () =>
      (await wd.execute(`return document.querySelector(".routing").textContent;`)).includes(text),
    `the dialog to show "${text}"`,
  );
}

/**
 * Opens the `index`th model picker of the routing dialog (0: the classifier's fallback, 1–3: the
 * tiers in manual mode) and waits for its list.
 * @param {WebDriver} wd
 * @param {number} index
 */
async function openPicker(wd, index) {
  await wd.execute(
    `document.querySelectorAll(".routing__field .model-picker__button")[arguments[0]].click();`,
    index,
  );
  await waitFor(
    () =>
      wd.execute(`return !!document.querySelector(".model-picker__popover .model-picker__row");`),
    "the picker's list",
  );
}

/**
 * Clicks the button of the routing dialog whose text is `label`.
 * @param {WebDriver} wd
 * @param {string} label
 */
async function clickButton(wd, label) {
  const clicked = await wd.execute(
    `const b = [...document.querySelectorAll(".routing button")].find((x) => x.textContent === arguments[0]);
     if (!b || b.disabled) return false; b.click(); return true;`,
    label,
  );
  assert.ok(clicked, `the enabled button "${label}"`);
}

/**
 * Waits until the routing dialog's text holds `text`; the failure shows what it held.
 * @param {WebDriver} wd
 * @param {string} text
 */
async function dialogShows(wd, text) {
  let shown = "";
  await waitFor(async () => {
    shown = await wd.execute(`return document.querySelector(".routing")?.textContent ?? "";`);
    return shown.includes(text);
  }, `the dialog to show "${text}"`).catch((err) => {
    throw new Error(`${err.message}; it shows: ${shown.slice(0, 1500)}`);
  });
}

describe("auto routing without a session bus", { timeout: 840_000 }, () => {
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

  const frames = () => jsonLines(log);

  test("the switch, the dialog without a keyring and a send whose router cannot answer", async () => {
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
    await waitForModels(wd);
    assert.equal(await textOf(wd, ".routing-switch"), "Auto manual");
    // The switch by keyboard.
    await wd.type(await wd.find(".routing-switch"), ENTER);
    await dialogShows(wd, KEYRING_TEXT);
    assert.equal(
      await wd.execute(`return document.querySelector(".routing input[type=password]");`),
      null,
    );
    await wd.screenshot(join(ARTIFACTS, "routing-dialog-1600.png"));

    // Manual tiers chosen through the model picker, by keyboard (the search typed, Enter picks)
    // and by mouse (a row clicked); activation stays blocked without a key or a fallback
    // classifier.
    await wd.click(await wd.find(".routing__enable input"));
    await dialogShows(wd, "Escolha um modelo para cada faixa de complexidade.");
    for (const [i, id] of [
      [1, "0004"],
      [2, "0005"],
    ]) {
      await openPicker(wd, i);
      await wd.type(await wd.find(".model-picker__search"), `Modelo ${id}` + ENTER);
      await waitFor(
        () => wd.execute(`return !document.querySelector(".model-picker__popover");`),
        "the picker to close",
      );
      // The focus is back on the picker, not on the dialog's close button.
      assert.equal(
        await wd.execute(
          `return [...document.querySelectorAll(".routing__field .model-picker__button")].indexOf(document.activeElement);`,
        ),
        i,
      );
    }
    await openPicker(wd, 3);
    await wd.screenshot(join(ARTIFACTS, "routing-picker-1600.png"));
    await wd.click(await wd.find('.model-picker__row[data-model="google-gemini/modelo-0006"]'));
    const tiers = await wd.execute(
      `return [...document.querySelectorAll(".routing__field .model-picker__current")].slice(1, 4).map((e) => e.textContent);`,
    );
    assert.deepEqual(tiers, ["Modelo 0004", "Modelo 0005", "Modelo 0006"]);
    assert.ok(
      !(await wd.execute(`return document.querySelector(".routing").textContent;`)).includes(
        "Escolha um modelo para cada faixa de complexidade.",
      ),
    );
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
    await waitForModels(wd);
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
    await openDialog(wd, KEYRING_TEXT);
    const fit =
      await wd.execute(`const m = document.querySelector(".modal.routing").getBoundingClientRect();
      const b = document.querySelector(".routing__body");
      return { top: m.top, bottom: m.bottom, left: m.left, right: m.right, w: innerWidth, h: innerHeight, scrolls: b.scrollHeight > b.clientHeight };`);
    assert.ok(fit.top >= 0 && fit.left >= 0, JSON.stringify(fit));
    assert.ok(fit.bottom <= fit.h && fit.right <= fit.w, JSON.stringify(fit));
    assert.ok(fit.scrolls, "the dialog's body scrolls");
    await wd.screenshot(join(ARTIFACTS, "routing-dialog-760.png"));
    // The picker's list fits the minimum window too; Escape closes only the list.
    await openPicker(wd, 0);
    const list = await wd.execute(
      `const r = document.querySelector(".model-picker__popover").getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };`,
    );
    assert.ok(
      list.top >= 0 && list.left >= 0 && list.bottom <= fit.h && list.right <= fit.w,
      JSON.stringify(list),
    );
    await wd.screenshot(join(ARTIFACTS, "routing-picker-760.png"));
    await wd.type(await wd.find(".model-picker__search"), ESCAPE);
    await waitFor(
      () => wd.execute(`return !document.querySelector(".model-picker__popover");`),
      "the picker to close",
    );
    assert.ok(
      await wd.execute(`return !!document.querySelector(".routing");`),
      "the dialog stays open",
    );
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

const KEY = "sk-or-v1-velmo-e2e-0123456789";
// Three of the agent's models ranked alike in every category; the best is also the cheapest, so
// every objective picks it.
const RANKED = [
  { n: "0006", price: "0.000001" },
  { n: "0003", price: "0.000002" },
  { n: "0009", price: "0.000003" },
];
const rankings = () =>
  JSON.stringify({
    data: RANKED.map(({ n, price }) => ({
      id: `vendor/modelo-${n}`,
      canonical_slug: `vendor/modelo-${n}`,
      name: `Modelo ${n}`,
      pricing: { prompt: price, completion: price },
    })),
  });

/**
 * The loopback HTTPS stand-in for OpenRouter: the routing-decision service answers "complex" /
 * "coding" and the four rankings list RANKED. Resolves once it listens.
 * @param {string} dir
 */
async function startStandIn(dir) {
  const { key, cert } = testCertificate(dir);
  const decision = {
    answers: {
      complexity: { choice: "complex", confidence: 0.91 },
      benchmark: { choice: "coding", confidence: 0.8 },
    },
    usage: { input_tokens: 321, cost: 0.000123 },
  };
  /** @type {Record<string, unknown>} */
  const routes = { "/api/alpha/decisions": { body: JSON.stringify(decision) } };
  for (const sort of ["coding", "agentic", "intelligence", "latency"]) {
    const order = sort === "latency" ? "latency-low-to-high" : `${sort}-high-to-low`;
    routes[`/api/v1/models?sort=${order}&limit=1000&output_modalities=text`] = {
      body: rankings(),
    };
  }
  const config = join(dir, "stand-in.json");
  const portFile = join(dir, "stand-in.port");
  const log = join(dir, "stand-in.log");
  writeFileSync(
    config,
    JSON.stringify({
      tls: { key, cert },
      routes,
      portFile,
      logFile: log,
      lifetimeMs: 900_000,
    }),
  );
  const child = spawn(process.execPath, [TEST_SERVER, config], {
    stdio: ["pipe", "ignore", "inherit"],
  });
  await waitFor(() => existsSync(portFile), "the stand-in to listen");
  const port = readFileSync(portFile, "utf8");
  return {
    origin: `https://127.0.0.1:${port}`,
    cert,
    log,
    stop: () => child.stdin?.end(),
  };
}

describe("auto routing with the keyring", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;
  let env;
  let log;
  let standIn;

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    // The keyring is part of the set-up: a run without it would hide the key's whole road.
    assert.equal(
      process.env.VELMO_TEST_KEYRING,
      "1",
      "run under tests/auto_router/with_keyring.sh (dbus-run-session and gnome-keyring)",
    );
    sandbox = makeSandbox("velmo-e2e-routing-keyring-");
    standIn = await startStandIn(sandbox.root);
    log = join(sandbox.root, "frames.log");
    env = {
      ...chatAgentEnv(sandbox),
      CHAT_AGENT_MODELS: "40",
      CHAT_AGENT_EFFORTS: "low,high",
      CHAT_AGENT_LOG: log,
      VELMO_TEST_OPENROUTER_ORIGIN: standIn.origin,
      VELMO_TEST_OPENROUTER_CA: standIn.cert,
    };
    mkdirSync(ARTIFACTS, { recursive: true });
  });

  after(async () => {
    if (wd) await wd.quit();
    standIn?.stop();
    if (sandbox) sandbox.cleanup();
  });

  const frames = () => jsonLines(log);
  const requests = () => jsonLines(standIn.log);
  const keyFolder = () => join(sandbox.share, "Ruvo Roruvo");

  test("a key saved, tested and used for the rankings, then a routed prompt", async () => {
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
    await waitForModels(wd);

    // The switch by mouse; the key typed and saved with Enter.
    await wd.click(await wd.find(".routing-switch"));
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".routing input[type=password]");`),
      "the key field",
    );
    await wd.type(await wd.find(".routing input[type=password]"), KEY + ENTER);
    await dialogShows(
      wd,
      "Chave protegida e salva neste computador. Teste a conexão antes de ativar.",
    );
    await dialogShows(wd, "Vav configurado");
    assert.equal(
      await wd.execute(`return document.querySelector(".routing input[type=password]").value;`),
      "",
    );
    const sealed = readFileSync(join(keyFolder(), "auto-router.dpapi"), "utf8");
    assert.ok(
      sealed.startsWith("ruvo-secretbox-v1:") && !sealed.includes(KEY),
      "the key is sealed",
    );

    await clickButton(wd, "Testar Vav");
    await dialogShows(wd, "O Vav respondeu ao teste de conexão.");
    await dialogShows(wd, "Último teste Vav: faixa complex · 321 · US$ 0.000123 · ");
    const tested = requests().find((r) => r.url === "/api/alpha/decisions");
    assert.equal(tested.headers.authorization, `Bearer ${KEY}`);
    assert.equal(
      JSON.parse(tested.body).state,
      "Teste de conexão do roteador: classifique este pedido curto.",
    );

    await clickButton(wd, "Atualizar rankings");
    await dialogShows(wd, "Catálogo atualizado");
    assert.equal(requests().filter((r) => r.url.startsWith("/api/v1/models?")).length, 4);

    // Ranking mode by mouse: the preview names the best ranked of the agent's models.
    await wd.execute(
      `[...document.querySelectorAll(".routing__choices label")].find((l) => l.textContent === "Selecionar pelo ranking").click();`,
    );
    await dialogShows(wd, "Modelo 0006 · google-gemini — Posição #1 · 3 disponível(is)");
    await wd.click(await wd.find(".routing__enable input"));
    await clickButton(wd, "Salvar e ativar");
    await dialogShows(wd, "Roteamento automático ativado para esta instalação.");
    await wd.screenshot(join(ARTIFACTS, "routing-keyring-dialog-1600.png"));
    const stored = await wd.execute(
      `return Object.keys(localStorage).map((k) => localStorage.getItem(k)).join("\\n");`,
    );
    assert.ok(!stored.includes(KEY), "no storage key holds the router key");
    await wd.type(await wd.find(".routing input[type=password]"), ESCAPE);
    await waitFor(
      () => wd.execute(`return !document.querySelector(".routing");`),
      "the dialog to close",
    );
    assert.equal(await textOf(wd, ".routing-switch"), "Auto ligado");

    // A routed send: classified by the stand-in, then the model and the level, then the prompt.
    const prompt = "Refatore o módulo de pagamentos e corrija os testes";
    const before = frames().length;
    await wd.type(await wd.find(".composer__input"), prompt + ENTER);
    await waitFor(
      () => frames().some((f) => f.type === "prompt" && f.message === prompt),
      "the routed prompt to reach the agent",
    );
    const sent = frames()
      .slice(before)
      .filter((f) => ["set_model", "set_thinking_level", "prompt"].includes(f.type));
    assert.deepEqual(
      sent.map((f) => [f.type, f.provider ?? f.level ?? f.message, f.modelId]),
      [
        ["set_model", "google-gemini", "modelo-0006"],
        ["set_thinking_level", "high", undefined],
        ["prompt", prompt, undefined],
      ],
    );
    const classified = requests()
      .filter((r) => r.url === "/api/alpha/decisions")
      .at(-1);
    assert.equal(JSON.parse(classified.body).state, prompt);
    await waitFor(
      async () => (await textOf(wd, ".model-picker__button"))?.includes("Modelo 0006"),
      "the top bar to show the routed model",
    );
    const history = JSON.parse(
      await wd.execute(`return localStorage.getItem("ruvo-studio:auto-route-history.v1");`),
    );
    const last = history.at(-1);
    assert.deepEqual(
      [
        last.classifierSource,
        last.outcome,
        last.tier,
        last.benchmarkCategory,
        last.benchmarkRank,
        last.benchmarkCandidates,
        last.thinkingLevel,
        last.routerInputTokens,
      ],
      ["vav", "routed", "complex", "coding", 1, 3, "high", 321],
    );
    await wd.screenshot(join(ARTIFACTS, "routing-keyring-send-1600.png"));

    // Reopened: the field is empty, the stored key is offered for removal; at the minimum size
    // the dialog fits and scrolls.
    await wd.setWindowRect({ x: 0, y: 0, width: 760, height: 560 });
    await openDialog(wd, "Vav configurado");
    await dialogShows(wd, "Remover chave salva");
    assert.equal(
      await wd.execute(`return document.querySelector(".routing input[type=password]").value;`),
      "",
    );
    await dialogShows(wd, "1 decisões recentes");
    await wd.screenshot(join(ARTIFACTS, "routing-keyring-dialog-760.png"));
    await clickButton(wd, "Remover chave salva");
    await dialogShows(wd, "Chave salva removida deste computador.");
    assert.ok(!readdirSync(keyFolder()).includes("auto-router.dpapi"), "the key file is gone");
    await wd.screenshot(join(ARTIFACTS, "routing-keyring-removed-760.png"));
  });
});
