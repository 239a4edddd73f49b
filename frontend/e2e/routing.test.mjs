// Auto routing in WebKitGTK against the test server's fake host, which plays the agent: a routed
// send switches model and level before the prompt (sent now and from the queue), a refused level
// sets the model back and sends nothing, a classifier failure sends to the current model with a
// warning, the dialog forgets the typed key and keeps it out of storage, shows the removal only
// for a key it keeps, and without a protected store shows the keyring text and no key field; in
// companion mode a saved change reaches the workers.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/routing.test.mjs
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { textOf, waitFor, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { echoPrompt, playSession } from "./agentSession.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");
const ENTER = "\uE007";

const MODELS = [
  { provider: "openai", id: "atual", name: "Modelo Atual", thinking: ["low", "medium", "high"] },
  { provider: "anthropic", id: "leve", name: "Modelo Leve", thinking: ["minimal", "low"] },
  { provider: "google", id: "forte", name: "Modelo Forte", thinking: ["high", "max"] },
];
const PREFS = {
  enabled: true,
  selectionMode: "manual",
  classifierFallbackModel: "openai/atual",
  models: { light: "anthropic/leve", standard: "openai/atual", complex: "google/forte" },
};
const decision = (tier) => ({
  tier,
  proposedTier: tier,
  benchmarkCategory: "coding",
  confidence: 0.9,
  inputTokens: 50,
  costUsd: 0.0001,
  durationMs: 30,
  model: "vav",
  source: "vav",
});

describe("auto routing in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  const servers = [];

  before(async () => {
    assert.ok(existsSync(join(WEB, "index.html")), `no build in ${WEB}: run npm run build`);
    wd = await startMiniBrowser({ width: 1440, height: 900 });
  });

  after(async () => {
    await wd?.quit();
    for (const s of servers) await s.close();
  });

  /** A fresh origin with the preferences stored before the page starts. */
  async function open({
    mode = "desktop",
    classify,
    level = () => true,
    prefs = PREFS,
    status,
  } = {}) {
    const server = await startTestServer({ webDir: WEB, mode });
    servers.push(server);
    const order = [];
    const agent = playSession(server, {
      state: {
        model: { provider: "openai", id: "atual", name: "Modelo Atual" },
        thinkingLevel: "medium",
      },
      commands: {
        get_auto_router_status: status ?? {
          configured: true,
          source: null,
          storageAvailable: true,
        },
        get_auto_router_benchmarks: { catalog: null, stale: false, error: null },
      },
      answer: (f, a) => {
        if (f.type === "get_available_models") return a.respond(f, { models: MODELS });
        if (f.type === "set_model") {
          order.push(`set_model:${f.modelId}`);
          return a.respond(f, { provider: f.provider, id: f.modelId, name: f.modelId });
        }
        if (f.type === "set_thinking_level") {
          order.push(`set_thinking_level:${f.level}`);
          if (!level(f.level))
            return a.frame({
              type: "response",
              id: f.id,
              command: f.type,
              success: false,
              error: "nível recusado",
            });
          return a.respond(f, { thinkingLevel: f.level });
        }
        if (f.type === "prompt") {
          order.push(`prompt:${f.message}`);
          // This one keeps running until the test ends it, so another can be queued.
          if (f.message === "ajuste pequeno") {
            a.respond(f, null);
            return a.frame({ type: "agent_start" });
          }
          return echoPrompt(f, a, { streamUpdate: false });
        }
      },
    });
    server.handle("classify_auto_prompt", (args) => {
      order.push(`classify:${args.request.prompt}`);
      return classify(args.request.prompt);
    });
    await wd.navigate(server.url + "/");
    await wd.execute(
      `localStorage.setItem("ruvo-studio:auto-routing.v1", arguments[0]);`,
      JSON.stringify(prefs),
    );
    await wd.navigate(server.url + "/");
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".model-picker__button")?.disabled === false;`),
      "the model list",
    );
    return { server, order, agent };
  }

  const history = () =>
    wd.execute(
      `return JSON.parse(localStorage.getItem("ruvo-studio:auto-route-history.v1") || "[]");`,
    );

  test("a routed send switches model then level before the prompt, now and from the queue", async () => {
    const { order, agent } = await open({
      classify: (p) => decision(p.startsWith("fila") ? "complex" : "light"),
    });
    assert.equal(await textOf(wd, ".routing-switch"), "Auto ligado");
    await wd.type(await wd.find(".composer__input"), "ajuste pequeno" + ENTER);
    await waitFor(() => order.includes("prompt:ajuste pequeno"), "the routed prompt");
    assert.deepEqual(order, [
      "classify:ajuste pequeno",
      "set_model:leve",
      "set_thinking_level:low",
      "prompt:ajuste pequeno",
    ]);
    order.length = 0;
    // Queued while the agent runs; the drain routes it when the run ends.
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".conversation").dataset.status === "executando";`,
        ),
      "the run to start",
    );
    await waitFor(
      () => wd.execute(`return document.querySelectorAll(".composer__mode-option").length === 2;`),
      "the send mode choice",
    );
    await wd.execute(`document.querySelectorAll(".composer__mode-option")[1].click();`);
    await wd.type(await wd.find(".composer__input"), "fila depois" + ENTER);
    await waitFor(
      () => wd.execute(`return document.querySelector(".composer__input").value === "";`),
      "the prompt queued",
    );
    assert.deepEqual(order, []);
    agent.frame({ type: "agent_end", messages: [] });
    await waitFor(() => order.includes("prompt:fila depois"), "the queued prompt");
    assert.deepEqual(order, [
      "classify:fila depois",
      "set_model:forte",
      "set_thinking_level:high",
      "prompt:fila depois",
    ]);
    const h = await history();
    assert.equal(h[0].outcome, "routed");
    assert.equal(h[0].modelId, "leve");
  });

  test("a refused level sets the model back, sends nothing and keeps the draft", async () => {
    const { order } = await open({
      classify: () => decision("complex"),
      level: (l) => l !== "high",
    });
    await wd.type(await wd.find(".composer__input"), "tarefa longa" + ENTER);
    await waitFor(() => order.includes("set_thinking_level:medium"), "the level set back");
    await waitFor(
      async () => (await textOf(wd, ".composer__error"))?.includes("nível recusado"),
      "the failure text",
    );
    assert.ok(
      (await textOf(wd, ".composer__error")).includes(
        "Não consegui aplicar a rota automática; a mensagem não foi enviada. nível recusado",
      ),
    );
    assert.deepEqual(order, [
      "classify:tarefa longa",
      "set_model:forte",
      "set_thinking_level:high",
      "set_model:atual",
      "set_thinking_level:medium",
    ]);
    assert.equal(
      await wd.execute(`return document.querySelector(".composer__input").value;`),
      "tarefa longa",
    );
    assert.equal(await wd.execute(`return document.querySelector(".composer__uncertain");`), null);
  });

  test("a classifier failure sends to the current model with the warning and a decision of source none", async () => {
    const { order } = await open({
      classify: () => {
        throw new Error("sem rede");
      },
    });
    await wd.type(await wd.find(".composer__input"), "olá" + ENTER);
    await waitFor(() => order.includes("prompt:olá"), "the prompt");
    assert.deepEqual(order, ["classify:olá", "prompt:olá"]);
    await waitFor(
      async () =>
        (await textOf(wd, ".feedback-strip span")) ===
        "O roteador não respondeu. Enviei ao modelo atual (Modelo Atual). sem rede",
      "the warning",
    );
    const h = await history();
    assert.equal(h.length, 1);
    assert.equal(h[0].classifierSource, "none");
    assert.equal(h[0].outcome, "fallback");
  });

  test("the dialog forgets the typed key, never stores it, and shows removal only for a kept key", async () => {
    await open({
      classify: () => decision("light"),
      status: { configured: true, source: "environment", storageAvailable: true },
    });
    await wd.execute(`document.querySelector(".routing-switch").click();`);
    const field = await waitFor(
      () => wd.execute(`return document.querySelector(".routing input[type=password]");`),
      "the key field",
    );
    assert.ok(field);
    assert.equal(await textOf(wd, ".routing__mark"), "Credencial local detectada");
    assert.equal(
      await wd.execute(
        `return [...document.querySelectorAll(".routing button")].some((b) => b.textContent === "Remover chave salva");`,
      ),
      false,
    );
    await wd.type(await wd.find(".routing input[type=password]"), "sk-or-segredo-123");
    await wd.execute(
      `document.querySelector(".modal__close, .routing [aria-label=Fechar]").click();`,
    );
    await wd.execute(`document.querySelector(".routing-switch").click();`);
    await waitFor(
      () => wd.execute(`return document.querySelector(".routing input[type=password]");`),
      "the key field again",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".routing input[type=password]").value;`),
      "",
    );
    const stored = await wd.execute(
      `return Object.keys(localStorage).map((k) => k + localStorage.getItem(k)).join("\\n") + Object.keys(sessionStorage).map((k) => sessionStorage.getItem(k)).join("");`,
    );
    assert.ok(!stored.includes("sk-or-segredo"));
  });

  test("without a protected store the window says to start the keyring and offers no key field", async () => {
    await open({
      classify: () => decision("light"),
      status: { configured: false, source: null, storageAvailable: false },
    });
    await wd.execute(`document.querySelector(".routing-switch").click();`);
    await waitFor(() => wd.execute(`return !!document.querySelector(".routing");`), "the dialog");
    await waitFor(
      async () =>
        (await wd.execute(`return document.querySelector(".routing").textContent;`)).includes(
          "O armazenamento protegido do sistema (Secret Service) não está disponível. Inicie o chaveiro da sua sessão e abra esta janela novamente.",
        ),
      "the keyring text",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".routing input[type=password]");`),
      null,
    );
  });

  test("in companion mode a saved change while connected reaches the workers", async () => {
    const { server } = await open({ mode: "companion", classify: () => decision("light") });
    const calls = [];
    server.handle("set_parallel_worker_routing", (args) => {
      calls.push(args.request);
      return null;
    });
    await wd.execute(`document.querySelector(".routing-switch").click();`);
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".routing .model-picker__button");`),
      "the dialog",
    );
    // "Revisão independente" takes a model through its picker.
    await wd.execute(`document.querySelector(".routing__roles").open = true;`);
    await wd.execute(
      `[...document.querySelectorAll(".routing__roles .model-picker__button")][6].click();`,
    );
    await waitFor(
      () =>
        wd.execute(
          `return !!document.querySelector('.model-picker__row[data-model="google/forte"]');`,
        ),
      "the picker's rows",
    );
    await wd.execute(
      `document.querySelector('.model-picker__row[data-model="google/forte"]').click();`,
    );
    await wd.execute(
      `[...document.querySelectorAll(".routing button")].find((b) => b.textContent === "Salvar e ativar").click();`,
    );
    await waitFor(
      () => calls.some((c) => c.roleModels?.review === "google/forte"),
      "the workers' rules",
    );
    const last = calls.at(-1);
    assert.equal(last.defaultModel, "openai/atual");
    assert.equal(last.enabled, true);
  });
});
