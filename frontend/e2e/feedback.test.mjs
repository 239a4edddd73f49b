// The error reports, the manual report dialog and the installation ping in
// WebKitGTK against the test server's fake host, on a build whose service
// address is a fake feedback service on 127.0.0.1 that records every body.
// Screenshots of the dialog go to VELMO_E2E_ARTIFACTS (default: the working folder).
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/feedback.test.mjs
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  clickLabelled,
  freePort,
  textOf,
  waitFor,
  reloadPage,
  startMiniBrowser,
} from "../../tests/e2e/webdriver.mjs";
import { startFeedbackService } from "./feedbackService.mjs";
import { startTestServer } from "./server.mjs";
import { buildWith } from "./testBuild.mjs";

const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();
const NO_AGENT = { available: false, binary: null, version: null, currentDir: "/", error: null };
const KEYS = {
  errors: "ruvo-studio:auto-error-reports:v1",
  metrics: "ruvo-studio:anonymous-usage-metrics:v1",
  queue: "ruvo-studio:pending-error-reports:v1",
  lastSent: "ruvo-studio:installation-last-sent:v1",
};

async function screenshot(wd, name) {
  // a frame drawn at the current size first
  await wd.executeAsync(`requestAnimationFrame(() => requestAnimationFrame(arguments[0]));`);
  const r = await wd.raw("GET", `/session/${wd.session}/screenshot`);
  writeFileSync(join(ARTIFACTS, name), Buffer.from(r.value ?? r, "base64"));
}

const SHARED = {
  instanceId: "inst-1",
  generation: 2,
  sessionName: "Revisão",
  cwd: "/home/ana/app",
  model: "modelo-x",
  busy: true,
  inputRequired: false,
  access: "control",
  relayConnected: true,
  participants: 1,
};
/** The companion's answers: an agent found and one shared session. */
const COMPANION = {
  probe_ruvo: () => ({ ...NO_AGENT, available: true, binary: "/opt/ruvo", version: "ruvo/1" }),
  sync_all_ruvo_sessions: () => ({ imported: 0, matched: 0, skipped: 0, malformed: 0 }),
  ensure_default_project: () => "/tmp/velmo",
  list_catalog: () => ({ projects: [], projectCount: 0, sessionCount: 0 }),
  list_ruvo_collab_sessions: () => ({ hosts: [SHARED] }),
  create_ruvo_collab_link: (args) => ({
    url: `https://collab.example/r/${args.instanceId}#cap=${args.access}`,
    access: args.access,
  }),
};
const PAIRING_RECORD = `return await new Promise((resolve) => {
  const r = indexedDB.open("ruvo-studio-mobile-pairing", 1);
  r.onupgradeneeded = () => r.result.createObjectStore("publisher");
  r.onsuccess = () => {
    const g = r.result.transaction("publisher").objectStore("publisher").get("active");
    g.onsuccess = () => { r.result.close(); resolve(g.result ?? null); };
  };
});`;

const KEY = { tab: "\uE004", enter: "\uE007", escape: "\uE00C" };
/** A real key press through the engine, so focus moves and buttons fire as for a user. */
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
const focusedName = (wd) =>
  wd.execute(
    `const a = document.activeElement; return a && a !== document.body ? a.getAttribute("aria-label") || a.textContent : null;`,
  );

const setValue = (wd, css, value) =>
  wd.execute(
    `const el = document.querySelector(arguments[0]); el.focus(); el.value = arguments[1];
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    css,
    value,
  );

describe("feedback in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let svc;
  let web;
  let server;
  let companion;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    svc = await startFeedbackService({ port: await freePort() });
    web = buildWith(
      {
        VELMO_TEST_HOOKS: "1",
        VELMO_FEEDBACK_BASE_URL: svc.url,
        VELMO_PAIRING_DEFAULT_URL: svc.url,
      },
      "velmo-web-fb-",
    );
    server = await startTestServer({ webDir: web, mode: "desktop" });
    server.handle("probe_ruvo", () => NO_AGENT);
    server.handle("sync_all_ruvo_sessions", () => ({
      imported: 0,
      matched: 0,
      skipped: 0,
      malformed: 0,
    }));
    server.handle("ensure_default_project", () => "/tmp/velmo");
    server.handle("list_catalog", () => ({ projects: [], projectCount: 0, sessionCount: 0 }));
    server.handle("plugin:app|version", () => "0.8.8");
    companion = await startTestServer({ webDir: web, mode: "companion" });
    for (const [command, answer] of Object.entries(COMPANION)) companion.handle(command, answer);
    wd = await startMiniBrowser({ width: 1600, height: 1000 });
  });

  after(async () => {
    await wd?.quit();
    await server?.close();
    await companion?.close();
    await svc?.close();
    if (web) rmSync(web, { recursive: true, force: true });
  });

  async function fresh(storage = {}) {
    await wd.navigate(server.url + "/");
    await wd.execute(
      `localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`,
      storage,
    );
    svc.requests.length = 0;
    await reloadPage(wd, ".status-bar");
  }

  const throwInPage = (message) =>
    wd.execute(`setTimeout(() => { throw new Error(arguments[0]); }, 0);`, message);
  const bugs = () => svc.requests.filter((r) => r.path === "/api/bugs" && r.method === "POST");

  test("an error with consent on is posted once, redacted; with consent off nothing goes", async () => {
    await fresh({ [KEYS.errors]: "true" });
    const secret = "boom Bearer abc.def sk-proj-AAAAAAAAAAAA at /home/ana/x.ts";
    await throwInPage(secret);
    await throwInPage(secret); // the same fingerprint within 15 minutes
    const [sent] = await waitFor(() => (bugs().length ? bugs() : null), "the report");
    assert.equal(sent.body.kind, "automatic");
    assert.equal(sent.body.category, "crash");
    assert.match(
      sent.body.title,
      /^Error: boom Bearer \[REDACTED\] \[REDACTED_KEY\] at \[LOCAL_PATH\]$/,
    );
    assert.ok(!JSON.stringify(sent.body).includes("sk-proj"), "a key left the machine");
    assert.ok(!JSON.stringify(sent.body).includes("/home/ana"), "a path left the machine");
    await waitFor(
      async () =>
        (await wd.execute(`return localStorage.getItem(arguments[0]);`, KEYS.queue)) === "[]",
      "the accepted report to leave the queue",
    );
    assert.equal(bugs().length, 1);

    await fresh({ [KEYS.errors]: "false" });
    await throwInPage("boom again");
    // The sink queues before it sends, in the same task as the throw: once a
    // later task ran, an empty queue means nothing was taken.
    await wd.executeAsync(`setTimeout(arguments[0], 0);`);
    assert.equal(await wd.execute(`return localStorage.getItem(arguments[0]);`, KEYS.queue), null);
    assert.equal(bugs().length, 0);
  });

  test("a report queued while the service refused goes when the consent is switched on", async () => {
    svc.answer("POST /api/bugs", () => [503, { ok: false }]);
    try {
      await fresh({ [KEYS.errors]: "true" });
      await throwInPage("kept for later");
      // A send asked for again while the first is out goes once more after the refusal, so
      // the refused report may arrive twice; wait until no send has come for a while.
      let seen = 0;
      await waitFor(
        () => {
          const quiet = seen > 0 && bugs().length === seen;
          seen = bugs().length;
          return quiet;
        },
        "the refused report",
        30_000,
        500,
      );
      assert.ok(bugs().every((b) => b.body.title === "Error: kept for later"));
    } finally {
      svc.answer("POST /api/bugs");
    }
    const refused = bugs().length;
    await wd.execute(
      `localStorage.setItem(arguments[0], "true");
       window.dispatchEvent(new CustomEvent("ruvo-auto-error-consent-change", { detail: true }));`,
      KEYS.errors,
    );
    await waitFor(() => bugs().length === refused + 1, "the queue to be sent again");
    assert.equal(bugs().at(-1).body.title, "Error: kept for later");
  });

  test("a manual report shows its reference; the dialog closes with Escape", async () => {
    await fresh();
    assert.ok(await clickLabelled(wd, ".status-bar__report", "Reportar problema"));
    await waitFor(() => textOf(wd, ".report-dialog"), "the dialog");
    await screenshot(wd, "report-dialog-1600x1000.png");
    await setValue(wd, ".report-dialog input", "O botão some");
    await setValue(wd, ".report-dialog textarea", "Cliquei e token=abc123 apareceu");
    assert.ok(await clickLabelled(wd, ".report-dialog .modal__primary", "Enviar relatório"));
    const text = await waitFor(
      async () => (await textOf(wd, ".report-dialog__received")) ?? null,
      "the reference",
    );
    assert.match(text, /^Recebido\. Código de referência: BUG-\d+$/);
    const body = bugs().at(-1).body;
    assert.equal(body.kind, "manual");
    assert.equal(body.description, "Cliquei e token=[REDACTED] apareceu");
    assert.equal(
      await wd.execute(`return document.querySelector(".report-dialog input").value;`),
      "",
    );
    await wd.execute(
      `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`,
    );
    await waitFor(async () => (await textOf(wd, ".report-dialog")) === null, "the dialog to close");
  });

  test("with the metrics consent on, two loads on one day send one ping", async () => {
    await fresh({ [KEYS.metrics]: "true" });
    const pings = () => svc.requests.filter((r) => r.path === "/api/telemetry/install");
    await waitFor(() => pings().length === 1, "the ping");
    await waitFor(
      async () =>
        (await wd.execute(`return localStorage.getItem(arguments[0]);`, KEYS.lastSent)) !== null,
      "the stored day",
    );
    await reloadPage(wd, ".status-bar");
    await reloadPage(wd, ".status-bar");
    // A second ping would be posted at start, before the first bug report of
    // that load: one taken report after the reloads shows the loads ran.
    await wd.execute(
      `localStorage.setItem(arguments[0], "true"); setTimeout(() => { throw new Error("marker"); }, 0);`,
      KEYS.errors,
    );
    await waitFor(() => bugs().length === 1, "the marker report");
    assert.equal(pings().length, 1);
    assert.deepEqual(Object.keys(pings()[0].body).sort(), [
      "appVersion",
      "installationId",
      "platform",
    ]);
    assert.equal(pings()[0].body.platform, "linux");
  });

  async function openPhone() {
    await wd.navigate(companion.url + "/");
    await wd.executeAsync(
      `localStorage.clear(); const d = indexedDB.deleteDatabase("ruvo-studio-mobile-pairing");
       d.onsuccess = d.onerror = d.onblocked = () => arguments[0]();`,
    );
    svc.requests.length = 0;
    await reloadPage(wd, ".status-bar");
    await waitFor(() => clickLabelled(wd, ".top-bar button", "Celular"), "the phone button");
    await waitFor(() => textOf(wd, ".phone"), "the phone dialog");
  }
  const catalogCalls = () => svc.requests.filter((r) => r.path.startsWith("/api/mobile/catalogs"));
  const record = () => wd.executeAsync(`(async () => { ${PAIRING_RECORD} })().then(arguments[0]);`);

  test("pairing: created, published with the write token, recreated when lost, revoked", async () => {
    await openPhone();
    await waitFor(() => textOf(wd, ".phone__host"), "the shared session");
    await waitFor(
      () =>
        wd.execute(
          `return [...document.querySelectorAll(".phone__sessions button")].some((b) => b.textContent === "Atualizar lista" && !b.disabled);`,
        ),
      "the list load to end",
    );
    // By keyboard: the dialog opens on its primary action, Tab walks every
    // control once and wraps, and Enter activates.
    const walk = [await focusedName(wd)];
    for (let i = 0; i < 5; i++) {
      await press(wd, KEY.tab);
      walk.push(await focusedName(wd));
    }
    assert.deepEqual(walk, [
      "Ativar lista no celular",
      "Atualizar lista",
      "Auto-publicar próximas",
      "Revisãomodelo-x · Em execução · 1 conectadosControle",
      "Fechar",
      "Ativar lista no celular",
    ]);
    await press(wd, KEY.enter);
    const put = await waitFor(
      () => catalogCalls().find((r) => r.method === "PUT"),
      "the first publication",
    );
    const [create] = catalogCalls();
    assert.equal(create.method, "POST");
    const { id, readToken, writeToken } = create.body;
    assert.equal(put.path, `/api/mobile/catalogs/${id}`);
    assert.equal(put.headers.authorization, `Bearer ${writeToken}`);
    const stored = await record();
    assert.deepEqual(
      { ...stored, keyFragment: stored.keyFragment.length },
      { id, readToken, writeToken, keyFragment: 43, enabled: true },
    );
    // the key never goes to the service
    const key = stored.keyFragment;
    assert.ok(!JSON.stringify(svc.requests).includes(key));
    await waitFor(
      async () => (await textOf(wd, ".phone__catalog"))?.includes("1 sessão sincronizada"),
      "the room count",
    );
    assert.ok(
      await wd.execute(
        `return document.querySelector(".phone__catalog img")?.src.startsWith("data:image/svg+xml");`,
      ),
    );
    await screenshot(wd, "phone-dialog-1600x1000.png");
    await wd.setWindowRect({ width: 760, height: 560 });
    try {
      // at the smallest window the dialog scrolls within the screen and keeps its close button
      await waitFor(
        () =>
          wd.execute(
            `const r = document.querySelector(".phone").getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;`,
          ),
        "the dialog within the small window",
      );
      await screenshot(wd, "phone-dialog-760x560.png");
    } finally {
      await wd.setWindowRect({ width: 1600, height: 1000 });
    }

    svc.catalogs.clear(); // the service forgot it
    const before = catalogCalls().length;
    assert.ok(await clickLabelled(wd, ".phone__catalog button", "Atualizar lista"));
    const again = await waitFor(
      () =>
        catalogCalls()
          .slice(before)
          .find((r) => r.method === "POST"),
      "the catalogue created again",
    );
    assert.deepEqual(
      [again.body.id, again.body.readToken, again.body.writeToken],
      [id, readToken, writeToken],
    );

    assert.ok(await clickLabelled(wd, ".phone button", "Parar compartilhamento"));
    const del = await waitFor(
      () => catalogCalls().find((r) => r.method === "DELETE"),
      "the revocation",
    );
    assert.equal(del.headers.authorization, `Bearer ${writeToken}`);
    await waitFor(async () => (await record()) === null, "the record removed");
    assert.equal(svc.catalogs.size, 0);
    await press(wd, KEY.escape);
    await waitFor(async () => (await textOf(wd, ".phone")) === null, "the dialog to close");
  });

  test("pairing: a plain-http service off this machine is sent nothing", async () => {
    await openPhone();
    await wd.execute(`window.RUVO_FEEDBACK_API_URL = "http://example.org";`);
    assert.ok(await clickLabelled(wd, ".phone button", "Ativar lista no celular"));
    const text = await waitFor(() => textOf(wd, ".phone .modal__error"), "the failure");
    assert.match(text, /^Não foi possível conectar à API de sessões no celular\./);
    assert.deepEqual(catalogCalls(), []);
    assert.equal(await record(), null);
  });
});
