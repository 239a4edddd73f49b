// The model picker, the thinking level, the memory card and the vendor login dialog in
// WebKitGTK against the test server's fake host, which plays the agent: 2,000 models
// arrive as a split model-list answer, the picker draws only what is in view, the arrow
// keys wrap and a pick reaches the agent; a list refused for its size comes through the
// back end's list instead; the memory backend refuses a change during a run and reverts
// one whose reconnection failed; a login is polled until done and cancelled on close.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/models.test.mjs
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { clickLabelled, textOf, waitFor, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { playSession } from "./agentSession.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");
const ROW = 46;

const MODELS = Array.from({ length: 2000 }, (_, i) => ({
  provider: ["anthropic", "openai", "google-gemini", "xai_oauth"][i % 4],
  id: `modelo-${String(i).padStart(4, "0")}`,
  name: `Modelo ${String(i).padStart(4, "0")}`,
  contextWindow: 128000,
  cost:
    i % 50 === 0 ? { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 } : { input: 1, output: 2 },
}));

/** The model list answered in `pieces` split responses, last piece first. */
function answerSplit(f, agent, pieces) {
  const per = Math.ceil(MODELS.length / pieces);
  for (let i = pieces - 1; i >= 0; i--) {
    agent.frame({
      type: "response",
      id: f.id,
      command: f.type,
      success: true,
      data: { models: MODELS.slice(i * per, (i + 1) * per) },
      rpcChunkIndex: i,
      rpcChunkCount: pieces,
    });
  }
}

const keyDown = (wd, key) =>
  wd.execute(
    `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], bubbles: true }));`,
    key,
  );
const highlighted = (wd) =>
  wd.execute(
    `return document.querySelector(".model-picker__row.is-highlighted")?.dataset.model ?? null;`,
  );

describe("models, memory and logins in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let server;

  before(async () => {
    assert.ok(
      existsSync(join(WEB, "index.html")),
      `no build in ${WEB}: run npm run build in frontend/`,
    );
    wd = await startMiniBrowser();
  });

  after(async () => {
    await wd?.quit();
    await server?.close();
  });

  async function start({ transportLimit = false, memory = {} } = {}) {
    await server?.close();
    server = await startTestServer({ webDir: WEB, mode: "desktop" });
    const agent = playSession(server, {
      state: {
        model: { provider: "openai", id: "modelo-0001", name: "Modelo 0001" },
        thinkingLevel: "medium",
      },
      commands: {
        list_ruvo_models: JSON.stringify({ models: MODELS }),
        get_ruvo_memory_settings: { backend: "local", hindsightApiUrl: "http://127.0.0.1:8888" },
        ...memory,
      },
      answer: (f, a) => {
        if (f.type === "get_available_models") {
          if (transportLimit)
            a.frame({
              type: "response",
              id: f.id,
              command: f.type,
              success: false,
              error: "response exceeded the transport limit (12 MB)",
            });
          else answerSplit(f, a, 4);
        } else if (f.type === "set_model")
          a.respond(f, { provider: f.provider, id: f.modelId, name: f.modelId });
        else if (f.type === "set_thinking_level") a.respond(f, { thinkingLevel: f.level });
      },
    });
    await wd.navigate(server.url + "/");
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
    await waitFor(
      () =>
        wd.execute(
          `const b = document.querySelector(".model-picker__button"); return b && !b.disabled && b.textContent.includes("Modelo 0001");`,
        ),
      "the model list",
    );
    return agent;
  }

  test("2,000 split models: bounded rows while scrolling, wrapping keys, a pick reaches the agent and is stored", async () => {
    await start();
    await wd.execute(`document.querySelector(".model-picker__button").click();`);
    await waitFor(
      () => wd.execute(`return document.querySelectorAll(".model-picker__row").length > 0;`),
      "the popover",
    );
    assert.equal(await highlighted(wd), "openai/modelo-0001");
    let most = 0;
    for (;;) {
      const r = await wd.execute(`const l = document.querySelector(".model-picker__list");
        const drawn = l.querySelectorAll(".vrow").length;
        const visible = Math.ceil(l.clientHeight / ${ROW}) + 1;
        const end = l.scrollTop + l.clientHeight >= l.scrollHeight - 1;
        l.scrollTop += l.clientHeight * 3; l.dispatchEvent(new Event("scroll"));
        return { drawn, visible, end };`);
      assert.ok(r.drawn <= r.visible + 16, `${r.drawn} rows drawn for ${r.visible} visible`);
      most = Math.max(most, r.drawn);
      if (r.end) break;
    }
    assert.ok(most > 16);
    await wd.execute(
      `const s = document.querySelector(".model-picker__search"); s.focus(); s.value = "modelo 000"; s.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    await waitFor(
      async () =>
        (await wd.execute(`return document.querySelectorAll(".model-picker__row").length;`)) === 10,
      "the search",
    );
    await keyDown(wd, "ArrowUp");
    const last = await highlighted(wd);
    await keyDown(wd, "ArrowDown");
    const first = await highlighted(wd);
    assert.notEqual(first, last);
    await keyDown(wd, "ArrowUp");
    assert.equal(await highlighted(wd), last);
    await keyDown(wd, "Enter");
    const [provider, modelId] = last.split("/");
    await waitFor(
      () =>
        server.calls.find(
          (c) => c.command === "write_ruvo_frame" && c.args.frame.type === "set_model",
        ),
      "set_model",
    );
    const sent = server.calls.find(
      (c) => c.command === "write_ruvo_frame" && c.args.frame.type === "set_model",
    ).args.frame;
    assert.deepEqual([sent.provider, sent.modelId], [provider, modelId]);
    const stored = await waitFor(
      () => wd.execute(`return localStorage.getItem("ruvo-roruvo.session-model-preferences.v1");`),
      "the stored preference",
    );
    assert.deepEqual(JSON.parse(stored), { s1: { provider, id: modelId } });
    assert.equal(
      await wd.execute(`return document.querySelector(".model-picker__popover");`),
      null,
    );

    await wd.execute(
      `const s = document.querySelector(".thinking-select select"); s.value = "high"; s.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await waitFor(
      () =>
        server.calls.find(
          (c) =>
            c.command === "write_ruvo_frame" &&
            c.args.frame.type === "set_thinking_level" &&
            c.args.frame.level === "high",
        ),
      "set_thinking_level",
    );
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".thinking-select select").value === "high";`),
      "the level shown",
    );
  });

  test("a list refused for its size comes through list_ruvo_models", async () => {
    await start({ transportLimit: true });
    assert.equal(server.calls.filter((c) => c.command === "list_ruvo_models").length, 1);
    assert.deepEqual(server.calls.find((c) => c.command === "list_ruvo_models").args, {
      binary: "/usr/bin/ruvo",
    });
  });

  test("memory: a change during a run is refused; a failed reconnection reverts the backend", async () => {
    let starts = 0;
    await start({ memory: { set_ruvo_memory_backend: ({ backend }) => backend } });
    const generation = 7;
    if (!(await wd.execute(`return !!document.querySelector(".memory-card");`)))
      assert.ok(await clickLabelled(wd, ".top-bar__panel"));
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".memory-card");`),
      "the memory card",
    );
    await wd.execute(
      `const t = document.querySelector(".memory-card__toggle"); if (t.getAttribute("aria-expanded") !== "true") t.click();`,
    );
    await waitFor(
      () => wd.execute(`return document.querySelector(".memory-card select")?.value === "local";`),
      "the backend read",
    );
    assert.equal(await textOf(wd, ".memory-card__summary"), "Configurada");

    server.emit("ruvo://status", {
      status: "running",
      message: null,
      runtimeGeneration: generation,
    });
    await waitFor(
      () => wd.execute(`return document.querySelector(".memory-card select").disabled;`),
      "the select locked during the run",
    );
    server.emit("ruvo://status", { status: "ready", message: null, runtimeGeneration: generation });
    server.emit("ruvo://frame", { type: "agent_end", runtimeGeneration: generation });

    server.handle("start_ruvo_session", () => {
      starts++;
      if (starts === 1) throw "O Ruvo não iniciou.";
      setTimeout(() => {
        server.emit("ruvo://status", {
          status: "ready",
          message: null,
          runtimeGeneration: generation,
        });
        server.emit("ruvo://frame", { type: "ready", runtimeGeneration: generation });
      }, 50);
      return generation;
    });
    await waitFor(
      () => wd.execute(`return !document.querySelector(".memory-card select").disabled;`),
      "the select free again",
    );
    await wd.execute(
      `const s = document.querySelector(".memory-card select"); s.value = "off"; s.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    const error = await waitFor(
      () => textOf(wd, ".memory-card__error"),
      "the revert message",
      60000,
    );
    assert.match(error, /A alteração foi revertida\.$/);
    const sets = server.calls
      .filter((c) => c.command === "set_ruvo_memory_backend")
      .map((c) => c.args.backend);
    assert.deepEqual(sets, ["off", "local"]);
    assert.equal(
      await wd.execute(`return document.querySelector(".memory-card select").value;`),
      "local",
    );
  });

  test("login: polled until done, cancelled on close, the answer kept nowhere", async () => {
    await start();
    let polls = 0;
    server.handle("start_provider_login", () => ({
      id: "L1",
      output: "Abra https://auth.example/device e cole o código",
      done: false,
      success: false,
    }));
    server.handle("provider_login_input", () => ({
      id: "L1",
      output: "Abra https://auth.example/device\n[credencial ocultada]",
      done: false,
      success: false,
    }));
    server.handle("provider_login_status", () => {
      polls++;
      return { id: "L1", output: "ok", done: polls >= 2, success: polls >= 2 };
    });
    server.handle("cancel_provider_login", () => null);
    const openLogin = async () => {
      assert.ok(await clickLabelled(wd, ".sidebar__settings"), "no Configurações button");
      await waitFor(() => textOf(wd, ".settings-hub"), "the hub");
      assert.ok(
        await clickLabelled(wd, ".settings-hub button", "Gerenciar vendors"),
        "no Gerenciar vendors",
      );
      await waitFor(
        () => wd.execute(`return !!document.querySelector(".login-dialog");`),
        "the login dialog",
      );
    };
    await openLogin();
    assert.ok(await clickLabelled(wd, ".login-dialog button", "Iniciar login"));
    await waitFor(
      () => wd.execute(`return document.querySelectorAll(".login-dialog__link").length === 1;`),
      "the link button",
    );
    await wd.execute(
      `const i = document.querySelector(".login-dialog input[type=password]"); i.value = "codigo-secreto-42"; i.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    assert.ok(await clickLabelled(wd, ".login-dialog button", "Enviar ao login do Ruvo"));
    await waitFor(() => textOf(wd, ".login-dialog__ok"), "the login to finish", 30000);
    const pollsAtEnd = polls;
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(polls, pollsAtEnd, "polling went on after done");
    assert.equal(
      server.calls.find((c) => c.command === "provider_login_input").args.value,
      "codigo-secreto-42",
    );
    const storage = await wd.execute(
      `return JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });`,
    );
    assert.ok(!storage.includes("codigo-secreto-42"));
    assert.ok(
      server.calls.filter(
        (c) => c.command === "write_ruvo_frame" && c.args.frame.type === "get_available_models",
      ).length >= 2,
      "no model refresh after success",
    );
    await wd.execute(`document.querySelector(".login-dialog .modal__close").click();`);

    server.handle("provider_login_status", () => ({
      id: "L2",
      output: "aguardando",
      done: false,
      success: false,
    }));
    server.handle("start_provider_login", () => ({
      id: "L2",
      output: "aguardando",
      done: false,
      success: false,
    }));
    await openLogin();
    assert.ok(await clickLabelled(wd, ".login-dialog button", "Iniciar login"));
    await waitFor(() => textOf(wd, ".login-dialog__output"), "the second login");
    await wd.execute(`document.querySelector(".login-dialog .modal__close").click();`);
    await waitFor(
      () => server.calls.some((c) => c.command === "cancel_provider_login" && c.args.id === "L2"),
      "the cancel on close",
    );
  });
});
