// The settings hub and the window frame in WebKitGTK against the test server's fake host:
// the update check on request against a local HTTPS manifest (a build of the same sources
// pointed at it), the shipped build that has no manifest address, the font scale, the
// consents, the executable path, the drawers at narrow widths, the connection card, and the
// phone preference in companion mode. The avatar sheet is kept as a screenshot in
// VELMO_E2E_ARTIFACTS (default: the working folder).
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/settings.test.mjs
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  clickLabelled,
  freePort,
  textOf,
  waitFor,
  reloadPage,
  testCertificate,
  startMiniBrowser,
} from "../../tests/e2e/webdriver.mjs";
import { playSession } from "./agentSession.mjs";
import { startTestServer } from "./server.mjs";
import { buildWith } from "./testBuild.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const SHIPPED_WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");

const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();
const SUMMARY = { imported: 0, matched: 0, skipped: 0, malformed: 0 };
const NO_AGENT = { available: false, binary: null, version: null, currentDir: "/", error: null };

// The manifest server's certificate, made for this run only.
function certificate(dir) {
  const files = testCertificate(dir);
  return { key: readFileSync(files.key), cert: readFileSync(files.cert) };
}

// The update feed: answers the manifest with CORS for any page and counts the requests.
async function manifestServer(tls, port) {
  const requests = [];
  const server = createServer(tls, (req, res) => {
    requests.push(req.url);
    const cors = {
      "access-control-allow-origin": req.headers.origin ?? "*",
      "cache-control": "no-store",
    };
    if (req.url === "/downloads/latest.json") {
      res
        .writeHead(200, { ...cors, "content-type": "application/json" })
        .end(JSON.stringify({ version: "0.9.0", installerUrl: "velmo-0.9.0.deb" }));
    } else res.writeHead(404, cors).end();
  });
  await new Promise((r) => server.listen(port, "127.0.0.1", r));
  return { requests, close: () => new Promise((r) => server.close(() => r())) };
}

const focused = (wd) =>
  wd.execute(
    `const a = document.activeElement; return a ? (a.getAttribute("aria-label") || a.textContent.trim()) : null;`,
  );
const pressEscape = (wd) =>
  wd.execute(
    `(document.activeElement || document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`,
  );

const ESCAPE = "\uE00C";
/** A real key press through the engine, so the page hears it as from a user. */
const press = (wd, key) =>
  wd.raw("POST", `/session/${wd.session}/actions`, {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
        ],
      },
    ],
  });

async function openHub(wd, category) {
  assert.ok(await clickLabelled(wd, ".sidebar__settings"), "no Configurações button");
  await waitFor(() => textOf(wd, ".settings-hub"), "the hub");
  if (category) assert.ok(await clickLabelled(wd, ".settings-hub__tab", category));
}

describe("settings hub in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let feed;
  let hooksWeb;
  let feedPort;
  const servers = [];
  const dirs = [];

  before(async () => {
    assert.ok(
      existsSync(join(SHIPPED_WEB, "index.html")),
      `no build in ${SHIPPED_WEB}: run npm run build in frontend/`,
    );
    mkdirSync(ARTIFACTS, { recursive: true });
    const certDir = mkdtempSync(join(tmpdir(), "velmo-cert-"));
    dirs.push(certDir);
    feedPort = await freePort();
    feed = await manifestServer(certificate(certDir), feedPort);
    hooksWeb = buildWith(
      {
        VELMO_TEST_HOOKS: "1",
        VELMO_UPDATE_MANIFEST_URL: `https://127.0.0.1:${feedPort}/downloads/latest.json`,
      },
      "velmo-web-settings-",
    );
    dirs.push(hooksWeb);
    wd = await startMiniBrowser({ width: 1600, height: 1000 }, { acceptInsecureCerts: true });
  });

  after(async () => {
    await wd?.quit();
    for (const s of servers) await s.close();
    await feed?.close();
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  });

  async function open(webDir, setup, mode = "desktop") {
    const server = await startTestServer({ webDir, mode });
    servers.push(server);
    server.handle("probe_ruvo", () => NO_AGENT);
    server.handle("sync_all_ruvo_sessions", () => SUMMARY);
    server.handle("ensure_default_project", () => "/tmp/velmo");
    server.handle("list_catalog", () => ({ projects: [], projectCount: 0, sessionCount: 0 }));
    server.handle("plugin:app|version", () => "0.8.8");
    server.handle("plugin:opener|open_url", () => null);
    setup?.(server);
    await wd.navigate(server.url + "/");
    await wd.execute(`localStorage.clear();`);
    await reloadPage(wd, ".status-bar");
    return server;
  }

  test("the about page offers a version whose start-up notice was dismissed, and opens its installer", async () => {
    const server = await open(hooksWeb);
    await waitFor(() => textOf(wd, ".update-banner"), "the start-up notice");
    assert.ok(await clickLabelled(wd, ".update-banner button", "Dispensar aviso de atualização"));
    await reloadPage(wd, ".status-bar");
    await openHub(wd, "Sobre o Velmo");
    assert.equal(await textOf(wd, ".update-banner"), null, "the dismissed notice came back");
    assert.ok(await clickLabelled(wd, ".settings__check"));
    await waitFor(
      async () => (await textOf(wd, ".settings__update"))?.includes("Velmo 0.9.0 está disponível."),
      "the offer",
    );
    assert.ok(await clickLabelled(wd, ".settings__update button", "Baixar atualização"));
    const opened = await waitFor(
      () => server.calls.find((c) => c.command === "plugin:opener|open_url"),
      "the installer to be opened",
    );
    assert.deepEqual(opened.args, {
      url: `https://127.0.0.1:${feedPort}/downloads/velmo-0.9.0.deb`,
    });
  });

  test("the 18 avatar shapes in their three states draw with their labels; the sheet is kept as a screenshot", async () => {
    await open(hooksWeb);
    await wd.setWindowRect({ width: 1000, height: 800 });
    try {
      assert.equal(
        await wd.executeAsync(
          `const done = arguments[0]; window.__VELMO_TEST__.showAvatarSheet().then(done);`,
        ),
        18,
      );
      const labels = await wd.execute(
        `return [...document.querySelectorAll("svg.agent-avatar")].map((s) => s.getAttribute("aria-label"));`,
      );
      assert.equal(labels.length, 54);
      assert.deepEqual(labels.slice(0, 3), [
        "Clover bot, idle",
        "Clover bot, working",
        "Clover bot, sleeping",
      ]);
      assert.equal(labels[53], "Puddle bot, sleeping");
      const r = await wd.raw("GET", `/session/${wd.session}/screenshot`);
      writeFileSync(join(ARTIFACTS, "avatar-shapes.png"), Buffer.from(r.value ?? r, "base64"));
    } finally {
      await wd.setWindowRect({ width: 1600, height: 1000 });
    }
  });

  test("the shipped build asks no one and says it has no update address; the hub opens from Configurações and gives focus back", async () => {
    const before = feed.requests.length;
    await open(SHIPPED_WEB);
    assert.ok(
      await wd.execute(`document.querySelector(".sidebar__settings").focus(); return true;`),
    );
    await openHub(wd);
    assert.equal(await textOf(wd, ".popover--settings"), null, "the interim popover opened");
    assert.equal(await textOf(wd, ".settings-hub__tab--on"), "Geral");
    assert.ok(await clickLabelled(wd, ".settings-hub__tab", "Sobre o Velmo"));
    assert.ok(await clickLabelled(wd, ".settings__check"));
    await waitFor(
      async () =>
        (await textOf(wd, ".settings__update")) ===
        "Não foi possível consultar atualizações: nenhum endereço de atualização foi configurado nesta compilação.",
      "the no-address text",
    );
    // Tab wraps inside the hub.
    const tab = (shift) =>
      wd.execute(
        `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: arguments[0], bubbles: true }));`,
        shift,
      );
    await wd.execute(`[...document.querySelectorAll(".settings-hub button")].at(-1).focus();`);
    assert.equal(await focused(wd), "Concluir");
    await tab(false);
    assert.equal(await focused(wd), "Fechar");
    await tab(true);
    assert.equal(await focused(wd), "Concluir");
    await pressEscape(wd);
    await waitFor(async () => (await textOf(wd, ".settings-hub")) === null, "the hub to close");
    assert.equal(await focused(wd), "Configurações");
    assert.equal(feed.requests.length, before);
    // The last category is kept for the run.
    await openHub(wd);
    assert.equal(await textOf(wd, ".settings-hub__tab--on"), "Sobre o Velmo");
  });

  test("the font scale stops at 0.8 and 1.4, follows on the root and survives a reload", async () => {
    await open(SHIPPED_WEB);
    await openHub(wd, "Integrações");
    assert.ok(await clickLabelled(wd, ".settings__tools button", "Aparência"));
    await waitFor(() => textOf(wd, ".appearance"), "the appearance dialog");
    assert.equal(await textOf(wd, ".settings-hub"), null, "the hub stayed open under the dialog");
    const state = () =>
      wd.execute(`return [getComputedStyle(document.documentElement).getPropertyValue("--ui-font-scale").trim(),
        document.querySelector(".appearance__increase").disabled, document.querySelector(".appearance__decrease").disabled,
        document.querySelector(".appearance__percent").textContent];`);
    for (let i = 0; i < 6; i++) await clickLabelled(wd, ".appearance__increase");
    assert.deepEqual(await state(), ["1.4", true, false, "140%"]);
    for (let i = 0; i < 6; i++) await clickLabelled(wd, ".appearance__decrease");
    assert.deepEqual(await state(), ["0.8", false, true, "80%"]);
    await clickLabelled(wd, ".appearance__increase");
    await reloadPage(wd, ".status-bar");
    assert.equal(
      await wd.execute(
        `return getComputedStyle(document.documentElement).getPropertyValue("--ui-font-scale").trim();`,
      ),
      "0.9",
    );
  });

  test("Escape in a dialog opened from the hub goes back to the hub, on the button that opened it", async () => {
    await open(SHIPPED_WEB);
    await wd.click(await wd.find(".sidebar__settings"));
    await waitFor(() => textOf(wd, ".settings-hub"), "the hub");
    assert.ok(await clickLabelled(wd, ".settings-hub__tab", "Integrações"));
    await wd.click(await wd.find('.settings__tools [data-dialog="appearance"]'));
    await waitFor(() => textOf(wd, ".appearance"), "the appearance dialog");
    await press(wd, ESCAPE);
    await waitFor(() => textOf(wd, ".settings-hub"), "the hub to come back");
    assert.equal(await textOf(wd, ".appearance"), null);
    assert.equal(await textOf(wd, ".settings-hub__tab--on"), "Integrações");
    assert.equal(await focused(wd), "Aparência");
    await press(wd, ESCAPE);
    await waitFor(async () => (await textOf(wd, ".settings-hub")) === null, "the hub to close");
    assert.equal(await focused(wd), "Configurações");
  });

  test("a consent fires its event even when storage writes throw; withdrawing reports drops the waiting ones", async () => {
    await open(SHIPPED_WEB);
    await openHub(wd, "Privacidade");
    await wd.execute(`
      window.__consents = [];
      for (const n of ["ruvo-anonymous-metrics-consent-change", "ruvo-auto-error-consent-change"])
        window.addEventListener(n, (e) => window.__consents.push([n, e.detail]));
      localStorage.setItem("ruvo-studio:pending-error-reports:v1", "[{}]");`);
    await clickLabelled(wd, "input[data-consent=errors]");
    await clickLabelled(wd, "input[data-consent=errors]");
    assert.equal(
      await wd.execute(`return localStorage.getItem("ruvo-studio:pending-error-reports:v1");`),
      null,
    );
    await wd.execute(
      `window.__setItem = Storage.prototype.setItem; Storage.prototype.setItem = () => { throw new Error("quota"); };`,
    );
    await clickLabelled(wd, "input[data-consent=metrics]");
    await wd.execute(`Storage.prototype.setItem = window.__setItem;`);
    assert.deepEqual(await wd.execute(`return window.__consents;`), [
      ["ruvo-auto-error-consent-change", true],
      ["ruvo-auto-error-consent-change", false],
      ["ruvo-anonymous-metrics-consent-change", true],
    ]);
    assert.equal(
      await wd.execute(`return document.querySelector("input[data-consent=metrics]").checked;`),
      true,
    );
  });

  test("Verificar waits for a path and for the session to end; the status button's card opens the hub", async () => {
    const server = await open(SHIPPED_WEB, (s) => playSession(s));
    await waitFor(
      async () => (await textOf(wd, ".status-bar__agent"))?.includes("pronto"),
      "the session to connect",
    );
    assert.ok(await clickLabelled(wd, ".status-bar__agent"));
    await waitFor(() => textOf(wd, ".connection-card"), "the connection card");
    assert.ok(
      await clickLabelled(wd, ".connection-card button", "Configurações de conexão e modelos"),
    );
    await waitFor(() => textOf(wd, ".settings-hub"), "the hub from the card");
    assert.equal(await textOf(wd, ".connection-card"), null);
    assert.ok(await clickLabelled(wd, ".settings-hub__tab", "Conexão e dados"));
    const verify = () =>
      wd.execute(
        `return [document.querySelector("#velmo-binary").disabled, document.querySelector(".settings__verify").disabled];`,
      );
    assert.deepEqual(await verify(), [true, true]);
    await pressEscape(wd);
    // Disconnected, with a blank path and then a path.
    server.handle("probe_ruvo", () => ({
      available: true,
      binary: "/opt/ruvo",
      version: "ruvo/1.2.3",
      currentDir: "/",
      error: null,
    }));
    await clickLabelled(wd, ".status-bar__agent");
    await clickLabelled(wd, ".connection-card button", "Encerrar sessão");
    await waitFor(
      async () => !(await textOf(wd, ".status-bar__agent"))?.includes("pronto"),
      "the session to end",
    );
    await pressEscape(wd);
    await openHub(wd);
    await wd.execute(
      `const i = document.querySelector("#velmo-binary"); i.value = "  "; i.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    assert.deepEqual(await verify(), [false, true]);
    await wd.execute(
      `const i = document.querySelector("#velmo-binary"); i.value = "/opt/ruvo"; i.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    assert.ok(await clickLabelled(wd, ".settings__verify"));
    const probe = await waitFor(
      () =>
        server.calls.findLast((c) => c.command === "probe_ruvo" && c.args.binary === "/opt/ruvo"),
      "the probe of the path",
    );
    assert.ok(probe);
    await waitFor(
      async () =>
        (await textOf(wd, ".settings__result"))?.includes("v1.2.3") ||
        (await textOf(wd, ".settings__result"))?.includes("1.2.3"),
      "the version found",
    );
  });

  test("at 1,000 px the drawers are exclusive; at 800 px there is no right-hand panel", async () => {
    await open(SHIPPED_WEB);
    await wd.setWindowRect({ width: 1000, height: 800 });
    try {
      const shown = () =>
        wd.execute(
          `return [!!document.querySelector(".shell__sidebar"), !!document.querySelector(".shell__panel")];`,
        );
      await waitFor(
        () => wd.execute(`return !!document.querySelector(".top-bar__sidebar");`),
        "the sidebar toggle",
      );
      assert.ok(await clickLabelled(wd, ".top-bar__sidebar"));
      assert.deepEqual(await shown(), [true, false]);
      assert.ok(await clickLabelled(wd, ".top-bar__panel"));
      assert.deepEqual(await shown(), [false, true]);
      assert.equal(await textOf(wd, ".right-panel__view--on"), "Atividade");
      await wd.setWindowRect({ width: 800, height: 600 });
      await waitFor(
        async () => JSON.stringify(await shown()) === "[false,false]",
        "the panel to close at 800 px",
      );
      assert.equal(await wd.execute(`return !!document.querySelector(".top-bar__panel");`), false);
    } finally {
      await wd.setWindowRect({ width: 1600, height: 1000 });
    }
  });

  test("companion mode reads and saves the phone preference through the companion", async () => {
    let saved = null;
    await open(
      SHIPPED_WEB,
      (s) => {
        s.handle("get_ruvo_collab_auto_start", () => "view");
        s.handle("set_ruvo_collab_auto_start", (args) => {
          saved = args;
          return { mode: args.mode };
        });
      },
      "companion",
    );
    await openHub(wd);
    await waitFor(
      async () =>
        (await wd.execute(
          `return document.querySelector(".settings__collab select")?.value ?? null;`,
        )) === "view",
      "the stored mode",
    );
    await wd.execute(
      `const s = document.querySelector(".settings__collab select"); s.value = "control"; s.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    assert.ok(await clickLabelled(wd, ".settings__collab button", "Salvar no Ruvo"));
    await waitFor(
      async () =>
        (await textOf(wd, ".settings__ok")) ===
        "Preferência salva no Ruvo. Ela vale para novas sessões interativas; sessões existentes não mudam.",
      "the saved text",
    );
    assert.deepEqual(saved, { mode: "control", binary: null });
  });
});
