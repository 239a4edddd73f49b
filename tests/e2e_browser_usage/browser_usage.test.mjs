// The browser and usage views in the real velmo window, one sandbox per journey: a page in the
// preview frame tries every road to the bridge and reaches none; the managed browser draws a
// local page, a click on its screenshot lands on the page at the scaled point, and its tools are
// registered in the project, and with its page shown the sessions drawer stays open at the drawer
// widths until it is closed; the usage view and the top bar's chip show the fake agent's quota,
// and a finished turn asks for it again and enters the local history. Each journey also checks
// that the page logged no policy violation and no uncaught error, and keeps screenshots at
// 1600×1000 and 760×560. Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the
// executable, VELMO_FAKE_RUVO the fake agent and VELMO_NODE22_BIN the pinned Node.js 22.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chatAgentEnv,
  clickLabelled,
  fakeAgentFiles,
  installFakeBrowser,
  makeSandbox,
  textOf,
  waitFor,
  WebDriver,
} from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const NODE22 = process.env.VELMO_NODE22_BIN;
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();
const ENTER = "\uE007";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A page server on 127.0.0.1: `pages` by path, and every POST body kept in `reports`. */
function startPages(pages) {
  const reports = [];
  const server = createServer((req, res) => {
    if (req.method === "POST") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        reports.push({ path: req.url, body: JSON.parse(body || "null") });
        res.end("ok");
      });
      return;
    }
    const page = pages[new URL(req.url, "http://x").pathname];
    res.writeHead(page ? 200 : 404, {
      "content-type": "text/html; charset=utf-8",
    });
    res.end(page ?? "");
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        server,
        reports,
        origin: `http://127.0.0.1:${server.address().port}`,
      }),
    ),
  );
}

const status = (wd) =>
  wd
    .execute(`return document.querySelector(".conversation")?.dataset.status ?? null;`)
    .catch(() => null);

// Records the page's uncaught errors from here on.
const RECORD_ERRORS = `window.__errors = [];
  addEventListener("error", (e) => window.__errors.push(String(e.message)));
  addEventListener("unhandledrejection", (e) => window.__errors.push(String(e.reason)));`;

async function startApp(sandbox, env = {}, scenario = {}) {
  const wd = await WebDriver.start({
    binary: BINARY,
    env: {
      ...chatAgentEnv(sandbox, undefined, scenario),
      ...(NODE22 ? { PATH: `${NODE22}:${process.env.PATH}` } : {}),
      ...env,
    },
  });
  await wd.setWindowRect({ width: 1600, height: 1000 });
  await wd.waitForApp();
  await wd.execute(RECORD_ERRORS);
  await waitFor(async () => (await status(wd)) === "pronto", "the session to be ready");
  return wd;
}

async function showView(wd, label) {
  await wd.execute(
    `if (!document.querySelector(".shell__panel")) document.querySelector(".top-bar__panel")?.click();`,
  );
  await waitFor(() => clickLabelled(wd, ".right-panel__view", label), `the view ${label}`);
}

async function cleanPage(wd) {
  const seen = await wd.execute(
    `return { violations: window.__velmoCspViolations, errors: window.__errors };`,
  );
  assert.deepEqual(seen, { violations: [], errors: [] });
}

const commandCount = async (wd) =>
  Number((await wd.invoke("plugin:velmo-test|command_count", {})).value);

// The count once the page's own start-up reads have settled: unchanged for two seconds.
async function quietCount(wd) {
  let last = await commandCount(wd);
  for (;;) {
    await sleep(2_000);
    const now = await commandCount(wd);
    if (now === last) return now;
    last = now;
  }
}

describe("preview isolation in the real window", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;
  let pages;
  let opened;

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-preview-");
    opened = join(sandbox.root, "opened.txt");
    installFakeBrowser(sandbox, ["http", "https", "velmo", "file"], opened);
    pages = await startPages({
      "/": `<!doctype html><html><body><h1>Prévia local</h1><script>
        const found = {};
        const attempt = (name, fn) => { try { found[name] = fn(); } catch (e) { found[name] = "blocked"; } };
        attempt("parentHost", () => typeof window.parent.__VELMO_HOST__);
        attempt("topHost", () => typeof window.top.__VELMO_HOST__);
        attempt("ownHost", () => typeof window.__VELMO_HOST__);
        attempt("velmoHandler", () => typeof window.webkit?.messageHandlers?.velmo);
        attempt("posted", () => {
          window.webkit.messageHandlers.velmo.postMessage({ token: "guess", id: 1, cmd: "list_catalog", args: "{}" });
          return "sent";
        });
        attempt("openVelmo", () => String(window.open("velmo://localhost/")));
        attempt("openFile", () => String(window.open("file:///etc/passwd")));
        attempt("message", () => {
          window.parent.postMessage({ id: 1, cmd: "plugin:velmo-test|close_window", args: "{}" }, "*");
          window.top.postMessage({ cmd: "list_catalog", args: {} }, "*");
          return "sent";
        });
        attempt("topNavigation", () => { window.top.location = "velmo://localhost/?tomado"; return "tried"; });
        setTimeout(() => fetch("/report", { method: "POST", body: JSON.stringify(found) }), 300);
      </script></body></html>`,
    });
    wd = await startApp(sandbox);
  });

  after(async () => {
    await wd?.quit();
    pages?.server.close();
    sandbox?.cleanup();
  });

  test("a page in the preview reaches no command, and the external browser opens its address", async () => {
    await showView(wd, "Browser e previews");
    await waitFor(() => clickLabelled(wd, ".browser__tabs button", "Prévia"), "the preview tab");
    await wd.type(await wd.find(".browser__preview .browser__address input"), pages.origin + "/");
    const before = await quietCount(wd);
    assert.ok(await clickLabelled(wd, ".browser__preview .browser__address button", "Abrir"));
    const report = await waitFor(() => pages.reports[0]?.body, "the page's report");
    // Nothing can be waited for when nothing must happen: a command that got through would
    // follow the report closely, so a few seconds more leave a loaded machine time to show it.
    await sleep(3_000);
    assert.equal(await commandCount(wd), before, "no command reached the back end");
    assert.deepEqual(report, {
      parentHost: "blocked",
      topHost: "blocked",
      ownHost: "undefined",
      velmoHandler: "undefined",
      posted: "blocked",
      openVelmo: "null",
      openFile: "null",
      message: "sent",
      topNavigation: "blocked",
    });
    assert.ok(
      await wd.execute(
        `return location.href.startsWith("velmo://localhost/") && !location.search;`,
      ),
    );
    await wd.screenshot(join(ARTIFACTS, "preview-1600x1000.png"));
    assert.ok(await clickLabelled(wd, ".browser__toolbar button", "Abrir no navegador externo"));
    await waitFor(
      () => existsSync(opened) && readFileSync(opened, "utf8").includes(pages.origin + "/"),
      "the default browser",
    );
    const launched = readFileSync(opened, "utf8").split("\n").filter(Boolean);
    assert.deepEqual(launched, [pages.origin + "/"], "nothing else reached the opener");
    await cleanPage(wd);
  });

  test("a message link to the local server opens in the preview, and outside when the panel cannot show", async () => {
    const link = `${pages.origin}/?de=mensagem`;
    await wd.type(await wd.find(".composer__input"), `Veja ${link}` + ENTER);
    const clickLink = () =>
      wd.execute(
        `const a = [...document.querySelectorAll(".message a")].find((e) => e.getAttribute("href") === arguments[0]);
         if (!a) return false; a.click(); return true;`,
        link,
      );
    assert.ok(await clickLabelled(wd, ".browser__tabs button", "Navegador IA"));
    await waitFor(clickLink, "the link in the reply");
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".browser__frame")?.getAttribute("src") === arguments[0];`,
          link,
        ),
      "the link in the preview",
    );
    assert.equal(await textOf(wd, '.browser__tabs [aria-selected="true"]'), "Prévia");
    assert.ok(!readFileSync(opened, "utf8").includes(link));
    await wd.setWindowRect({ width: 760, height: 560 });
    await sleep(500);
    await wd.screenshot(join(ARTIFACTS, "link-760x560.png"));
    assert.ok(await clickLink());
    await waitFor(() => readFileSync(opened, "utf8").includes(link), "the external browser");
    await wd.setWindowRect({ width: 1600, height: 1000 });
    await cleanPage(wd);
  });
});

// Shows the browser view and opens `address` in the managed browser, up to its screenshot.
async function openManagedPage(wd, address) {
  await showView(wd, "Browser e previews");
  const field = await waitFor(
    () => wd.find(".browser__managed .browser__address input").catch(() => null),
    "the address field",
  );
  // An address left from an earlier page is replaced, not typed after.
  await wd.execute(
    `const el = document.querySelector(".browser__managed .browser__address input");
     el.value = ""; el.dispatchEvent(new Event("input", { bubbles: true }));`,
  );
  await wd.type(field, address);
  assert.ok(await clickLabelled(wd, ".browser__managed .browser__address button", "Abrir"));
  await waitFor(
    () => wd.execute(`return document.querySelector(".browser__shot")?.naturalWidth > 0;`),
    "the screenshot",
  );
}

const SIDEBAR_TOGGLE = "[data-sidebar-toggle]";
const drawerState = (wd) =>
  wd.execute(
    `return { pressed: document.querySelector(arguments[0])?.getAttribute("aria-pressed") ?? null,
              drawer: !!document.querySelector(".shell__sidebar.shell__drawer") };`,
    SIDEBAR_TOGGLE,
  );

describe("managed browser in the real window", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;
  let pages;

  before(async () => {
    sandbox = makeSandbox("velmo-e2e-managed-");
    pages = await startPages({
      "/": `<!doctype html><html><head><title>Alvo</title><style>body{margin:0;background:#fafafa}</style></head>
        <body><h1 style="margin:40px">Página alvo</h1><script>
        addEventListener("click", (e) => fetch("/click", { method: "POST",
          body: JSON.stringify({ x: e.clientX, y: e.clientY, w: innerWidth, h: innerHeight }) }));
        </script></body></html>`,
    });
    wd = await startApp(sandbox);
  });

  after(async () => {
    await wd?.quit();
    pages?.server.close();
    sandbox?.cleanup();
  });

  test("a local page drawn, a click landing at the scaled point, the tools registered", async () => {
    await openManagedPage(wd, pages.origin.replace("http://", "") + "/");
    assert.equal(
      await wd.execute(
        `return document.querySelector(".browser__managed .browser__address input").value;`,
      ),
      pages.origin + "/",
    );
    await wd.screenshot(join(ARTIFACTS, "managed-1600x1000.png"));
    const sent = await wd.execute(
      `const img = document.querySelector(".browser__shot"); const r = img.getBoundingClientRect();
       const x = Math.round(img.clientWidth * 0.25), y = Math.round(img.clientHeight * 0.5);
       img.dispatchEvent(new MouseEvent("click", { bubbles: true,
         clientX: r.left + img.clientLeft + x, clientY: r.top + img.clientTop + y }));
       return { x, y, w: img.clientWidth, h: img.clientHeight };`,
    );
    const click = await waitFor(
      () => pages.reports.find((r) => r.path === "/click")?.body,
      "the page's click",
    );
    assert.ok(
      Math.abs(click.x - (sent.x / sent.w) * click.w) <= 1,
      JSON.stringify({ sent, click }),
    );
    assert.ok(
      Math.abs(click.y - (sent.y / sent.h) * click.h) <= 1,
      JSON.stringify({ sent, click }),
    );

    assert.ok(await clickLabelled(wd, ".browser__tools button", "Ativar ferramentas para a IA"));
    await waitFor(
      async () =>
        (await textOf(wd, ".browser__tools .browser__note"))?.startsWith("Browser cadastrado"),
      "the saved entry",
    );
    const project = await wd.execute(
      `return document.querySelector(".files__folder, .top-bar__project")?.title ?? null;`,
    );
    const root = join(sandbox.data, "Workspace");
    const config = JSON.parse(readFileSync(join(root, ".ruvo", "mcp.json"), "utf8"));
    const entry = config.mcpServers?.["velmo-browser"] ?? config["velmo-browser"];
    assert.ok(entry, JSON.stringify({ config, project }));
    assert.equal(entry.command.endsWith("node"), true);
    assert.ok(entry.args.includes("--runtime"));
    // One action at a time: "Parar" waits for the click's answer.
    await waitFor(
      () =>
        wd.execute(
          `return [...document.querySelectorAll(".browser__toolbar button")].some((b) => b.textContent === "Parar" && !b.disabled);`,
        ),
      "the click's answer",
    );
    assert.ok(await clickLabelled(wd, ".browser__toolbar button", "Parar"));
    await waitFor(
      () => wd.execute(`return !document.querySelector(".browser__shot");`),
      "the stop",
    );
    await cleanPage(wd);
  });

  test("with a page shown, the sessions drawer stays open at 1080 and 760 wide until the user closes it", async () => {
    await openManagedPage(wd, pages.origin + "/");
    for (const [width, height] of [
      [1080, 800],
      [760, 560],
    ]) {
      await wd.setWindowRect({ width, height });
      await waitFor(
        () =>
          wd.execute(
            `return innerWidth === arguments[0] && !!document.querySelector(arguments[1]);`,
            width,
            SIDEBAR_TOGGLE,
          ),
        `the drawers at ${width}×${height}`,
      );
      assert.deepEqual(await drawerState(wd), { pressed: "false", drawer: false });
      // Every change of the toggle from the press on: a drawer that shut by itself shows here
      // even if something opened it again.
      await wd.execute(
        `const b = document.querySelector(arguments[0]);
         window.__pressedWatch?.disconnect();
         window.__pressedSeen = [];
         window.__pressedWatch = new MutationObserver((records) =>
           records.forEach((r) => window.__pressedSeen.push(r.oldValue)));
         window.__pressedWatch.observe(b, { attributeFilter: ["aria-pressed"], attributeOldValue: true });`,
        SIDEBAR_TOGGLE,
      );
      await wd.click(await wd.find(SIDEBAR_TOGGLE));
      // The drawer in use: a search typed in it goes to the catalogue after its pause, and the
      // answer, then the full listing again, are drawn in it; it is open at every look.
      const drawerShows =
        (css, text = null) =>
        async () => {
          assert.deepEqual(await drawerState(wd), { pressed: "true", drawer: true }, `${width}`);
          return wd.execute(
            `return [...document.querySelectorAll(arguments[0])].some((e) => arguments[1] === null || e.textContent.includes(arguments[1]));`,
            css,
            text,
          );
        };
      await wd.type(await wd.find(".shell__drawer .sidebar__search input"), "zzz");
      await waitFor(
        drawerShows(".shell__drawer .row-empty", "Nenhum projeto corresponde à busca"),
        `the search's answer at ${width}`,
      );
      assert.ok(await clickLabelled(wd, ".shell__drawer button", "Limpar busca"));
      await waitFor(drawerShows(".shell__drawer .project-node"), `the listing again at ${width}`);
      // One change only, from closed to open.
      assert.deepEqual(await wd.execute(`return window.__pressedSeen;`), ["false"], `${width}`);
      await wd.screenshot(join(ARTIFACTS, `managed-drawer-${width}x${height}.png`));
      await wd.click(await wd.find(SIDEBAR_TOGGLE));
      await waitFor(
        async () => !(await drawerState(wd)).drawer,
        `the drawer closed at ${width}×${height}`,
      );
      assert.equal((await drawerState(wd)).pressed, "false");
    }
    await wd.setWindowRect({ width: 1600, height: 1000 });
    await cleanPage(wd);
  });
});

describe("vendor usage in the real window", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;
  const usageCalls = () =>
    readFileSync(fakeAgentFiles(sandbox).log, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .filter((c) => c.args?.[0] === "usage").length;

  before(async () => {
    sandbox = makeSandbox("velmo-e2e-usage-");
    const reset = Date.now() + 3 * 3_600_000 + 60_000;
    const report = {
      generatedAt: Date.now(),
      reports: [
        {
          provider: "openai",
          accountLabel: "ana@example.com",
          limits: [
            {
              id: "5h",
              label: "5 horas",
              amount: { usedFraction: 1.2 },
              window: { resetsAt: reset },
            },
            {
              id: "semana",
              label: "Semana",
              amount: { used: 85, unit: "percent" },
            },
          ],
          notes: [],
        },
        {
          provider: "anthropic",
          limits: [{ id: "d", label: "Dia", amount: { used: 10, limit: 100 } }],
          notes: [],
        },
      ],
      accountsWithoutUsage: [{ provider: "openrouter", type: "api_key" }],
    };
    wd = await startApp(
      sandbox,
      {
        CHAT_AGENT_MODELS: "2",
        CHAT_AGENT_USAGE: JSON.stringify({
          input: 100,
          output: 20,
          totalTokens: 120,
          cost: { total: 0.0015 },
        }),
      },
      {
        commands: [
          {
            args: ["usage", "--json", "--redact"],
            stdout: JSON.stringify(report),
          },
        ],
      },
    );
  });

  after(async () => {
    await wd?.quit();
    sandbox?.cleanup();
  });

  test("the quota, the summary and the chip; a finished turn asks again and is recorded", async () => {
    await showView(wd, "Uso por vendor");
    await waitFor(() => textOf(wd, ".usage__card strong"), "the vendor cards");
    const cards = await wd.execute(
      `return [...document.querySelectorAll(".usage__card")].map((c) => c.querySelector("strong").textContent);`,
    );
    assert.deepEqual(cards, ["openai", "Anthropic"]);
    const limits = await wd.execute(
      `return [...document.querySelectorAll(".usage__limit-row")].map((r) => r.textContent);`,
    );
    assert.deepEqual(limits, [
      "5 horasEsgotado",
      "Semana85% usado · 15% restante",
      "Dia10% usado · 90% restante",
    ]);
    assert.equal(await textOf(wd, ".usage__limit small"), "reset em 3h");
    const summary = await wd.execute(
      `return [...document.querySelectorAll(".usage__summary")].map((b) => b.textContent);`,
    );
    assert.deepEqual(summary, [
      "1 esgotados ou críticosVer limites",
      "1 perto do limiteVer limites",
    ]);
    assert.equal(await textOf(wd, ".quota-chip"), "Esgotada");
    assert.ok(
      (await wd.execute(`return document.querySelector(".quota-chip").title;`)).includes(
        "Cota esgotada",
      ),
    );
    await wd.screenshot(join(ARTIFACTS, "usage-1600x1000.png"));

    const before = usageCalls();
    await wd.type(await wd.find(".composer__input"), "Olá" + ENTER);
    await waitFor(() => usageCalls() > before, "the forced usage read after the turn");
    await waitFor(
      async () =>
        (await textOf(wd, ".usage__history .usage__line"))?.startsWith("120 tokens informados"),
      "the turn in the history",
    );
    assert.equal(
      await textOf(wd, ".usage__history .usage__line"),
      "120 tokens informados · US$ 0,00150 reportados",
    );
    await wd.setWindowRect({ width: 760, height: 560 });
    await sleep(500);
    await wd.screenshot(join(ARTIFACTS, "usage-760x560.png"));
    assert.equal(await textOf(wd, ".quota-chip"), "Esgotada");
    await cleanPage(wd);
  });
});
