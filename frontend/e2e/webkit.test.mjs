// The built front end in WebKitGTK (MiniBrowser) under the host's content
// security policy, driven through WebKitWebDriver; the back end is the test
// server's fake host (desktop mode) or its companion endpoints.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/webkit.test.mjs
// VELMO_WEB_DIR names the shipped build (default: web/ at the repository root).
import assert from "node:assert/strict";
import { existsSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { waitFor, reloadPage, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { buildWithHooks } from "./testBuild.mjs";
import { startTestServer } from "./server.mjs";

let wd;

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const SHIPPED_WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");

// Subscribes through the page's bridge, emits three events and checks what arrived.
async function expectEvents(server) {
  await wd.executeAsync(
    `const done = arguments[0]; window.__VELMO_TEST__.recordRuntimeEvents().then(() => done(true));`,
  );
  await server.waitForListener();
  server.emit("ruvo://status", { status: "ready", message: null, runtimeGeneration: 2 });
  server.emit("ruvo://frame", { type: "ready", runtimeGeneration: 2 });
  server.emit("ruvo://stderr", "linha solta");
  const events = await waitFor(
    () => wd.execute(`return window.__velmoEvents.length === 3 ? window.__velmoEvents : null;`),
    "three runtime events",
  );
  assert.deepEqual(events, [
    ["status", { status: "ready", message: null, runtimeGeneration: 2 }],
    ["frame", { type: "ready", runtimeGeneration: 2 }],
    ["stderr", { line: "linha solta" }],
  ]);
}

const text = (wd, css) =>
  wd.execute(
    `const e = document.querySelector(arguments[0]); return e ? e.textContent : null;`,
    css,
  );

describe("front end in WebKitGTK", { timeout: 300_000 }, () => {
  let hooksWeb;
  const servers = [];

  before(async () => {
    assert.ok(
      existsSync(join(SHIPPED_WEB, "index.html")),
      `no build in ${SHIPPED_WEB}: run npm run build in frontend/`,
    );
    hooksWeb = buildWithHooks();
    wd = await startMiniBrowser();
  });

  after(async () => {
    await wd?.quit();
    for (const s of servers) await s.close();
    if (hooksWeb) rmSync(hooksWeb, { recursive: true, force: true });
  });

  async function open(webDir, mode, path = "/") {
    const server = await startTestServer({ webDir, mode });
    servers.push(server);
    await wd.navigate(server.url + path);
    await waitFor(
      () => wd.execute(`return !!document.querySelector("#root .app, #root .crash-screen");`),
      "the application to render",
    );
    return server;
  }

  test("the shipped build boots under the policy with no violation", async () => {
    await open(SHIPPED_WEB, "desktop");
    const page = await wd.execute(`return {
      lang: document.documentElement.lang,
      title: document.title,
      theme: document.querySelector('meta[name="theme-color"]').content,
      inline: [...document.scripts].filter((s) => !s.src).length,
      violations: window.__cspViolations,
      hooks: typeof window.__VELMO_TEST__,
    };`);
    assert.deepEqual(page, {
      lang: "pt-BR",
      title: "Velmo",
      theme: "#0e0f10",
      inline: 0,
      violations: [],
      hooks: "undefined",
    });
    // No agent answers the start-up probe here, so the session view ends in its error state.
    await waitFor(
      async () => (await text(wd, ".status-bar__agent")) === "Este PC · erro",
      "the failed agent probe",
    );
    // an inline script added now is refused by the policy
    const ran = await wd.executeAsync(`const done = arguments[0];
      const s = document.createElement("script"); s.textContent = "window.__inlineRan = true";
      document.head.appendChild(s); setTimeout(() => done(window.__inlineRan === true), 50);`);
    assert.equal(ran, false);
  });

  test("a command goes through the page's bridge to the host and its rejection text arrives unchanged", async () => {
    const server = await open(hooksWeb, "desktop");
    server.handle("probe_ruvo", (args) => ({
      available: false,
      binary: args.binary,
      version: null,
      currentDir: "/",
      error: null,
    }));
    server.handle("stop_ruvo_session", () => {
      throw new Error(
        "invalid args `runtimeGeneration` for command `stop_ruvo_session`: invalid type: integer `-1`",
      );
    });
    const run = (cmd, args) =>
      wd.executeAsync(
        `const [cmd, args, done] = arguments;
         window.__VELMO_TEST__.invokeCommand(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: e instanceof Error ? e.message : "not an Error" }));`,
        cmd,
        args,
      );
    assert.deepEqual(await run("probe_ruvo", { binary: null }), {
      ok: { available: false, binary: null, version: null, currentDir: "/", error: null },
    });
    assert.deepEqual(await run("stop_ruvo_session", { runtimeGeneration: -1 }), {
      err: "invalid args `runtimeGeneration` for command `stop_ruvo_session`: invalid type: integer `-1`",
    });
    assert.deepEqual(await run("get_ruvo_collab_auto_start", {}), {
      err: "Command get_ruvo_collab_auto_start not found",
    });
  });

  test("companion mode: commands over HTTP, events over the WebSocket", async () => {
    const server = await open(hooksWeb, "companion");
    assert.equal(await wd.execute(`return window.__VELMO_TEST__.isDesktop();`), false);
    server.handle("list_catalog", (args) => ({ echo: args }));
    const answer = await wd.executeAsync(
      `const done = arguments[0];
       window.__VELMO_TEST__.invokeCommand("list_catalog", { request: { query: "ação" } }).then((v) => done(v), (e) => done(String(e)));`,
    );
    assert.deepEqual(answer, { echo: { request: { query: "ação" } } });
    await expectEvents(server);
  });

  test("desktop mode: runtime events from the host reach the subscription", async () => {
    await expectEvents(await open(hooksWeb, "desktop"));
  });

  test("a render failure shows the crash screen, never the error", async () => {
    await open(hooksWeb, "desktop");
    await wd.execute(`window.__VELMO_TEST__.crash();`);
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".crash-screen");`),
      "the crash screen",
    );
    const shown = await text(wd, "#root");
    assert.equal(
      shown,
      "VELMOA interface encontrou um problemaRecarregue a página para continuar. Se o envio automático estiver ativado, o Velmo guardou um diagnóstico técnico redigido.Recarregar",
    );
  });

  test("panel widths clamp and persist across a reload", async () => {
    await open(SHIPPED_WEB, "desktop");
    await wd.execute(`localStorage.setItem("ruvo-roruvo.sidebar-width", "600");`);
    await reloadPage(wd, ".shell__sidebar");
    assert.equal(
      await wd.execute(`return document.querySelector(".shell__sidebar").style.width;`),
      "310px",
    );
    const handle = await wd.find('[data-handle="sidebar"]');
    await wd.click(handle);
    await wd.type(handle, "\uE014\uE014"); // two Right arrows
    await waitFor(
      () => wd.execute(`return localStorage.getItem("ruvo-roruvo.sidebar-width") === "350";`),
      "the stored width",
    );
    await reloadPage(wd, ".shell__sidebar");
    assert.equal(
      await wd.execute(`return document.querySelector(".shell__sidebar").style.width;`),
      "350px",
    );
  });
});
