// The browser and previews view and the usage view in WebKitGTK against the test server's fake
// host: clicks on the managed browser's screenshot scaled at two drawn sizes, snapshots that
// stop with the tab and with the project, a late answer for the old project dropped, the
// preview frame's sandbox, a refused 51 MiB PDF, message links to a local server and to another
// host, and the local usage history cleared.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/browser.test.mjs
import assert from "node:assert/strict";
import { closeSync, existsSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { clickLabelled, textOf, waitFor, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { openOtherSession, OTHER_PROJECT, playSession, PROJECT } from "./agentSession.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");

const OTHER = OTHER_PROJECT;
const HISTORY_KEY = "ruvo-studio:model-usage.v1";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("browser, previews and usage in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let server;
  let dir;
  let shot = "";
  const fake = { held: null };
  const actions = () => server.calls.filter((c) => c.command === "managed_browser_action");
  const opened = () => server.calls.filter((c) => c.command === "plugin:opener|open_url");

  before(async () => {
    assert.ok(existsSync(join(WEB, "index.html")), `no build in ${WEB}: run npm run build`);
    dir = mkdtempSync(join(tmpdir(), "velmo-browser-"));
    wd = await startMiniBrowser({ width: 1600, height: 1000 });
    server = await startTestServer({ webDir: WEB, mode: "desktop" });
    playSession(server, {
      history: [
        {
          role: "assistant",
          content: [
            {
              type: "text",
              text: "Servidor em [local](http://127.0.0.1:5173/app) e docs em [fora](https://docs.example/x).",
            },
          ],
        },
      ],
      commands: {
        list_catalog: { projects: [PROJECT, OTHER], projectCount: 2, sessionCount: 2 },
        get_git_context: null,
        list_project_files: { path: "", entries: [], truncated: false },
        get_vendor_usage: {
          generatedAt: 1,
          fetchedLocallyAt: 1,
          stale: false,
          reports: [],
          accountsWithoutUsage: [],
        },
        "plugin:opener|open_url": null,
      },
    });
    server.handle("managed_browser_action", async ({ action }) => {
      if (fake.held && action === "snapshot") await fake.held.promise;
      return {
        running: action !== "stop",
        url: "http://127.0.0.1:5173/",
        title: "App",
        screenshot: shot,
        width: 1280,
        height: 800,
        text: "Olá",
        mcpCommand: "/usr/bin/node",
        mcpArgs: ["mcp.mjs"],
      };
    });
    await wd.navigate(server.url + "/");
    // A real JPEG, drawn by the engine itself.
    shot = await wd.execute(`
      const c = document.createElement("canvas"); c.width = 64; c.height = 40;
      const g = c.getContext("2d"); g.fillStyle = "#36c"; g.fillRect(0, 0, 64, 40);
      return c.toDataURL("image/jpeg").split(",")[1];`);
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
    await wd.execute(
      `if (!document.querySelector(".shell__panel")) document.querySelector(".top-bar__panel").click();`,
    );
    await waitFor(
      () => clickLabelled(wd, ".right-panel__view", "Browser e previews"),
      "the browser view's switch",
    );
  });
  after(async () => {
    await wd?.quit();
    await server?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("clicks on the screenshot reach the browser scaled from two drawn sizes", async () => {
    const field = await waitFor(
      () => wd.find(".browser__address input").catch(() => null),
      "the address field",
    );
    await wd.type(field, "localhost:5173");
    assert.ok(await clickLabelled(wd, ".browser__address button", "Abrir"));
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".browser__shot")?.naturalWidth;`),
      "the screenshot",
    );
    assert.deepEqual(actions()[0].args, {
      root: PROJECT.folderPath,
      action: "navigate",
      args: { url: "http://localhost:5173/" },
    });
    assert.equal(
      await wd.execute(`return document.querySelector(".browser__address input").value;`),
      "http://127.0.0.1:5173/",
    );
    for (const [width, at] of [
      [640, [160, 100]],
      [320, [80, 30]],
    ]) {
      // A click while an action runs is dropped by design: wait until the last one has answered.
      await waitFor(
        () => wd.execute(`return !document.querySelector(".browser__address button").disabled;`),
        "the browser to be idle",
      );
      // The event's coordinates are whole pixels: the expected point is taken from what it carried.
      const drawn = await wd.execute(
        `const [w, x, y] = arguments; const img = document.querySelector(".browser__shot");
         img.style.width = w + "px";
         const r = img.getBoundingClientRect();
         const e = new MouseEvent("click", { bubbles: true,
           clientX: r.left + img.clientLeft + x, clientY: r.top + img.clientTop + y });
         img.dispatchEvent(e);
         return { x: e.clientX - r.left - img.clientLeft, y: e.clientY - r.top - img.clientTop,
                  width: img.clientWidth, height: img.clientHeight };`,
        width,
        ...at,
      );
      assert.ok(Math.abs(drawn.width - width) <= 2, JSON.stringify(drawn));
      const click = await waitFor(
        () =>
          actions()
            .filter((c) => c.args.action === "click")
            .at(width === 640 ? 0 : 1),
        "the click",
      );
      assert.deepEqual(click.args.args, {
        x: Math.round((drawn.x / drawn.width) * 1280),
        y: Math.round((drawn.y / drawn.height) * 800),
      });
    }
  });

  test("snapshots stop with the tab and with the project; a late answer is dropped", async () => {
    await waitFor(() => actions().some((c) => c.args.action === "snapshot"), "a snapshot", 10_000);
    assert.ok(await clickLabelled(wd, ".browser__tabs button", "Prévia"));
    await sleep(300);
    const before = actions().length;
    await sleep(3_000);
    assert.equal(actions().length, before, "no snapshot while the tab is hidden");
    assert.ok(await clickLabelled(wd, ".browser__tabs button", "Navegador IA"));
    let release;
    fake.held = { promise: new Promise((r) => (release = r)) };
    await waitFor(() => actions().length > before, "a snapshot after the tab shows again", 10_000);
    await openOtherSession(wd);
    await waitFor(
      () => wd.execute(`return !document.querySelector(".browser__shot");`),
      "the old project's page to go",
    );
    release();
    fake.held = null;
    await sleep(300);
    assert.equal(await wd.execute(`return !!document.querySelector(".browser__shot");`), false);
    assert.equal(
      await wd.execute(`return document.querySelector(".browser__address input").value;`),
      "",
    );
    const count = actions().length;
    await sleep(3_000);
    assert.equal(actions().length, count, "no snapshot for a browser the new project never ran");
  });

  test("the preview frame is sandboxed without same origin or top navigation", async () => {
    assert.ok(await clickLabelled(wd, ".browser__tabs button", "Prévia"));
    const field = await wd.find(".browser__preview .browser__address input");
    await wd.type(field, "javascript:alert(1)");
    assert.ok(await clickLabelled(wd, ".browser__preview .browser__address button", "Abrir"));
    assert.equal(await textOf(wd, ".browser__error"), "A prévia aceita apenas HTTP e HTTPS.");
    await wd.execute(
      `document.querySelector(".browser__preview .browser__address input").value = "";`,
    );
    await wd.type(field, "127.0.0.1:9/");
    assert.ok(await clickLabelled(wd, ".browser__preview .browser__address button", "Abrir"));
    const attrs = await waitFor(
      () =>
        wd.execute(`const f = document.querySelector(".browser__frame");
          return f && { sandbox: f.getAttribute("sandbox"), referrer: f.getAttribute("referrerpolicy"), src: f.getAttribute("src") };`),
      "the frame",
    );
    assert.deepEqual(attrs, {
      sandbox: "allow-scripts allow-forms allow-popups allow-downloads allow-modals",
      referrer: "no-referrer",
      src: "http://127.0.0.1:9/",
    });
  });

  test("a 51 MiB PDF is refused", async () => {
    const big = join(dir, "grande.pdf");
    const fd = openSync(big, "w");
    writeSync(fd, "%PDF-1.4\n");
    writeSync(fd, "\n", 51 * 1024 * 1024);
    closeSync(fd);
    assert.ok(await clickLabelled(wd, ".browser__tabs button", "Arquivos"));
    await wd.type(await wd.find(".browser__pick input"), big);
    const error = await waitFor(
      () => textOf(wd, ".browser__documents .browser__error"),
      "the refusal",
    );
    assert.equal(error, "PDFs acima de 50 MB não podem ser abertos neste visualizador.");
  });

  test("a link to a local server opens in the preview; another host goes outside", async () => {
    await waitFor(() => clickLabelled(wd, ".message a", "local"), "the local link");
    await waitFor(
      () =>
        wd
          .execute(`return document.querySelector(".browser__frame")?.getAttribute("src");`)
          .then((s) => s === "http://127.0.0.1:5173/app"),
      "the preview of the link",
    );
    assert.equal(await textOf(wd, '.browser__tabs [aria-selected="true"]'), "Prévia");
    assert.equal(opened().length, 0);
    assert.ok(await clickLabelled(wd, ".message a", "fora"));
    await waitFor(() => opened().length === 1, "the external opener");
    assert.deepEqual(opened()[0].args, { url: "https://docs.example/x" });
    assert.deepEqual(await wd.execute(`return window.__cspViolations;`), []);
  });

  test("clearing the local usage history empties it", async () => {
    await wd.execute(
      `localStorage.setItem(arguments[0], JSON.stringify([{ id: "t1", createdAt: 1, provider: "anthropic",
        modelId: "opus", source: "session-turn", usage: { inputTokens: 1, outputTokens: 2, totalTokens: 3, costUsd: null } }]));`,
      HISTORY_KEY,
    );
    await wd.navigate(server.url + "/");
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session again",
    );
    await wd.execute(
      `if (!document.querySelector(".shell__panel")) document.querySelector(".top-bar__panel").click();`,
    );
    await waitFor(
      () => clickLabelled(wd, ".right-panel__view", "Uso por vendor"),
      "the usage view",
    );
    await waitFor(
      () => clickLabelled(wd, ".usage__history > button", "Limpar histórico local"),
      "the clear button",
    );
    await waitFor(() => clickLabelled(wd, ".modal button", "Apagar"), "the confirmation");
    await waitFor(
      async () =>
        (await textOf(wd, ".usage__history .usage__note"))?.startsWith("O Roruvo começa a contar"),
      "the empty history",
    );
    assert.equal(await wd.execute(`return localStorage.getItem(arguments[0]);`, HISTORY_KEY), null);
  });
});
