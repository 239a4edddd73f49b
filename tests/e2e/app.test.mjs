// The real velmo binary in a real WebKitGTK window under Xvfb, driven through WebKitWebDriver.
// Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  dragFileOntoWindow,
  installFakeBrowser,
  makeSandbox,
  waitFor,
  WebDriver,
} from "./webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const DRAG_SOURCE = process.env.VELMO_DRAG_SOURCE;
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();
const FAKE_RUVO = process.env.VELMO_FAKE_RUVO;

// A page on another origin that looks for the bridge from wherever it is loaded and reports what
// it found to this server.
function startProbeServer() {
  const reports = [];
  const page = `<!doctype html><html><body><script>
    const found = { where: location.search.slice(1), host: typeof window.__VELMO_HOST__,
      handlers: typeof (window.webkit && window.webkit.messageHandlers) };
    found.velmoHandler = window.webkit && window.webkit.messageHandlers ? typeof window.webkit.messageHandlers.velmo : "undefined";
    try { found.parentHost = typeof window.parent.__VELMO_HOST__; } catch (e) { found.parentHost = "blocked"; }
    try {
      window.webkit.messageHandlers.velmo.postMessage({ token: "guess", id: 1, cmd: "plugin:velmo-test|close_window", args: "{}" });
      found.posted = true;
    } catch (e) { found.posted = false; }
    fetch("/report", { method: "POST", body: JSON.stringify(found) });
  </script></body></html>`;
  const server = createServer((req, res) => {
    if (req.method === "POST" && req.url === "/report") {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        reports.push(JSON.parse(body));
        res.end("ok");
      });
      return;
    }
    res.setHeader("content-type", "text/html");
    res.end(page);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({ server, reports, origin: `http://127.0.0.1:${server.address().port}` }),
    ),
  );
}

// Adds links above everything the app draws, so a real pointer click reaches them.
const ADD_LINKS = `for (const [id, href, target] of arguments[0]) {
    const a = document.createElement("a"); a.id = id; a.href = href; a.textContent = id;
    if (target) a.target = target;
    a.style.cssText = "position:fixed;left:40px;z-index:2147483647;background:#fff;color:#000;padding:4px;top:" +
      (40 + 40 * document.querySelectorAll("a[data-e2e]").length) + "px";
    a.dataset.e2e = "1"; document.body.appendChild(a);
  }`;

// Starts a bridge call without waiting (WebDriver runs one command at a time, and a dialog's
// answer needs further commands); the outcome lands in window.__velmoPending[key].
const START_INVOKE = `const [key, cmd, args] = arguments;
  window.__velmoPending = window.__velmoPending || {};
  window.__VELMO_HOST__.invoke(cmd, args).then(
    (value) => (window.__velmoPending[key] = { ok: true, value }),
    (e) => (window.__velmoPending[key] = { ok: false, message: String(e) }));`;

describe("velmo window", { timeout: 720_000 }, () => {
  let wd;
  let sandbox;
  let probe;
  let opened;

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox();
    opened = join(sandbox.root, "opened.txt");
    installFakeBrowser(sandbox, ["http", "https", "mailto"], opened);
    probe = await startProbeServer();
    // The fake agent answers the usage report.
    const scenario = join(sandbox.root, "ruvo.scenario.json");
    writeFileSync(
      scenario,
      JSON.stringify({
        commands: [
          {
            args: ["usage", "--json", "--redact"],
            stdout: '{"generatedAt":5,"reports":[{"provider":"openai"}]}',
          },
        ],
      }),
    );
    const agentEnv = { RUVO_BINARY: FAKE_RUVO, FAKE_RUVO_SCENARIO: scenario };
    wd = await WebDriver.start({ binary: BINARY, env: { ...sandbox.env, ...agentEnv } });
    await wd.waitForApp();
  });

  after(async () => {
    if (wd) await wd.quit();
    if (probe) probe.server.close();
    if (sandbox) sandbox.cleanup();
  });

  const openedUrls = () =>
    existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : [];

  test("the embedded page loads and runs its scripts without a policy violation", async () => {
    const state = await wd.execute(`return {
      violations: window.__velmoCspViolations,
      rendered: document.getElementById("root").childElementCount > 0 || document.getElementById("root").textContent.length > 0,
      title: document.title, lang: document.documentElement.lang }`);
    assert.deepEqual(state.violations, []);
    assert.equal(state.rendered, true);
    assert.equal(state.title, "Velmo");
    assert.equal(state.lang, "pt-BR");
    await wd.screenshot(join(ARTIFACTS, "velmo-window.png"));
  });

  test("host services and commands answer through the bridge", async () => {
    const cases = [
      ["plugin:app|version", {}, { ok: true, value: "0.8.8" }],
      [
        "get_ruvo_collab_auto_start",
        {},
        { ok: false, message: "Command get_ruvo_collab_auto_start not found" },
      ],
      [
        "read_dropped_prompt_file",
        { path: 5 },
        {
          ok: false,
          message:
            "invalid args `path` for command `read_dropped_prompt_file`: invalid type: integer `5`, expected a string",
        },
      ],
      [
        "plugin:dialog|message",
        {},
        { ok: false, message: "Command plugin:dialog|message not allowed by ACL" },
      ],
      [
        "plugin:dialog|confirm",
        {},
        { ok: false, message: "Command plugin:dialog|confirm not allowed by ACL" },
      ],
      [
        "plugin:opener|open_url",
        { url: "file:///etc/passwd" },
        { ok: false, message: "Not allowed to open url file:///etc/passwd" },
      ],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await wd.invoke(cmd, args), expected, cmd);
    }
  });

  test("the login and usage states are registered at start-up", async () => {
    const status = await wd.invoke("provider_login_status", {
      id: "00000000-0000-4000-8000-000000000000",
    });
    assert.deepEqual(status, { ok: false, message: "O login foi encerrado." });
    const usage = await wd.invoke("get_vendor_usage", {});
    assert.equal(usage.ok, true, usage.message);
    assert.equal(usage.value.generatedAt, 5);
    assert.deepEqual(
      usage.value.reports.map((r) => r.provider),
      ["openai"],
    );
    assert.equal(usage.value.stale, false);
  });

  test("a thousand events from a pool thread arrive in order before the reply", async () => {
    const result = await wd.executeAsync(`const done = arguments[0];
      const seen = [];
      const stop = window.__VELMO_HOST__.listen("velmo-test://burst", (p) => seen.push(p.n));
      window.__VELMO_HOST__.invoke("plugin:velmo-test|emit_burst", { count: 1000 }).then(
        (reply) => { stop(); done({ reply, count: seen.length, inOrder: seen.every((n, i) => n === i) }); },
        (e) => done({ failed: String(e) }));`);
    assert.deepEqual(result, { reply: 1000, count: 1000, inOrder: true });
  });

  test("a large reply arrives whole, after the events before it and before those after it", async () => {
    const result = await wd.executeAsync(`const done = arguments[0];
      const seen = [];
      let got = null;
      const finish = () => {
        if (!got || seen.length < 600) return;
        stop();
        done({ count: got.reply.count, pad: got.reply.pad.length, onlyX: /^x*$/.test(got.reply.pad),
          before: got.before, after: seen.length, inOrder: seen.every((n, i) => n === i) });
      };
      const stop = window.__VELMO_HOST__.listen("velmo-test://burst", (p) => { seen.push(p.n); finish(); });
      window.__VELMO_HOST__.invoke("plugin:velmo-test|emit_burst", { count: 300, after: 300, pad: 3000000 }).then(
        (reply) => { got = { reply, before: seen.length }; finish(); },
        (e) => done({ failed: String(e) }));`);
    assert.deepEqual(result, {
      count: 300,
      pad: 3000000,
      onlyX: true,
      before: 300,
      after: 600,
      inOrder: true,
    });
    // Each body is served once: nothing is left to fetch.
    const again = await wd.executeAsync(`const done = arguments[0];
      fetch("/__velmo-reply/00000000000000000000000000000000").then(
        (r) => done("status " + r.status), (e) => done("refused"));`);
    assert.equal(again, "refused");
  });

  test("a large reply whose body fails rejects with our text and later replies still arrive", async () => {
    // The bridge's fetch is its own, but the Response it gets is the page's: refusing the status
    // or the parse there fails the fetched road as a lost or broken body would.
    for (const fault of ["status", "parse"]) {
      const result = await wd.executeAsync(
        `const [fault, done] = arguments;
        const proto = Response.prototype;
        const saved = { ok: Object.getOwnPropertyDescriptor(proto, "ok"), json: proto.json };
        if (fault === "status") Object.defineProperty(proto, "ok", { get: () => false, configurable: true });
        else proto.json = () => Promise.reject(new SyntaxError("JSON Parse error"));
        const restore = () => { Object.defineProperty(proto, "ok", saved.ok); proto.json = saved.json; };
        const host = window.__VELMO_HOST__;
        host.invoke("plugin:velmo-test|emit_burst", { count: 0, pad: 300000 })
          .then(() => ({ ok: true }), (e) => ({ rejected: e }))
          .then((first) => { restore(); return host.invoke("plugin:app|version", {}).then((v) => done({ first, then: v })); })
          .catch((e) => { restore(); done({ failed: String(e) }); });`,
        fault,
      );
      assert.deepEqual(
        result,
        {
          first: { rejected: "Não foi possível receber a resposta do Velmo. Tente novamente." },
          then: "0.8.8",
        },
        fault,
      );
    }
  });

  test("navigations to local files leave the page in place", async () => {
    await wd.execute(`window.__velmoMarker = 42;`);
    await wd.execute(ADD_LINKS, [["file-link", "FILE:///C:/Windows/win.ini"]]);
    await wd.execute(`location.href = "FILE:///etc/passwd";`);
    await wd.click(await wd.find("#file-link"));
    // A round trip through the host: the navigation requests were decided before it answers.
    assert.equal((await wd.invoke("plugin:app|version", {})).ok, true);
    assert.equal(await wd.execute("return window.__velmoMarker"), 42);
    assert.equal(await wd.url(), "velmo://localhost/");
  });

  test("a sandboxed frame of another origin cannot reach the bridge", async () => {
    await wd.execute(
      `const f = document.createElement("iframe"); f.sandbox = "allow-scripts"; f.src = arguments[0];
       document.body.appendChild(f);`,
      `${probe.origin}/probe?sandboxed-frame`,
    );
    const report = await waitFor(
      () => probe.reports.find((r) => r.where === "sandboxed-frame"),
      "the frame's report",
    );
    assert.equal(report.host, "undefined");
    assert.equal(report.velmoHandler, "undefined");
    assert.equal(report.posted, false);
    assert.equal(report.parentHost, "blocked");
    // The page is still there and still answered by the host.
    assert.deepEqual(await wd.invoke("plugin:app|version", {}), { ok: true, value: "0.8.8" });
  });

  test("links that open a new context go to the default browser; mailto is refused", async () => {
    await wd.execute(ADD_LINKS, [
      ["mail-link", "mailto:someone@example.com", "_blank"],
      ["web-link", "https://example.com/velmo-e2e", "_blank"],
    ]);
    await wd.click(await wd.find("#mail-link"));
    await wd.click(await wd.find("#web-link"));
    await waitFor(
      () => openedUrls().includes("https://example.com/velmo-e2e"),
      "the fake browser to be started",
    );
    assert.deepEqual(openedUrls(), ["https://example.com/velmo-e2e"]);
    // Ctrl or Shift on a link without a target opens it outside too; Alt leaves it to the page.
    await wd.execute(ADD_LINKS, [["modified-link", "https://example.com/with-modifier"]]);
    // A listener that runs after the interception sees whether it took the click, then keeps
    // the window where it is.
    const taken = await wd.execute(`const link = document.getElementById("modified-link");
      const seen = [];
      const after = (e) => { seen.push(e.defaultPrevented); e.preventDefault(); };
      window.addEventListener("click", after);
      link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, altKey: true, shiftKey: true }));
      link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, shiftKey: true }));
      window.removeEventListener("click", after);
      return seen;`);
    assert.deepEqual(taken, [false, true]);
    await waitFor(
      () => openedUrls().includes("https://example.com/with-modifier"),
      "the shift-clicked link",
    );
    assert.deepEqual(openedUrls(), [
      "https://example.com/velmo-e2e",
      "https://example.com/with-modifier",
    ]);
    assert.equal(await wd.url(), "velmo://localhost/");
  });

  test("window.open never opens a window inside the app; only a user's click reaches the browser", async () => {
    const before = openedUrls().length;
    await wd.execute(`window.open("https://example.com/no-gesture");
      const b = document.createElement("button"); b.id = "popup"; b.textContent = "popup";
      b.style.cssText = "position:fixed;left:500px;top:40px;z-index:2147483647";
      b.addEventListener("click", () => window.open("https://example.com/with-gesture"));
      document.body.appendChild(b);`);
    await wd.click(await wd.find("#popup"));
    await waitFor(
      () => openedUrls().includes("https://example.com/with-gesture"),
      "the clicked pop-up",
    );
    assert.deepEqual(openedUrls().slice(before), ["https://example.com/with-gesture"]);
    const handles = await wd.cmd("GET", "/window/handles");
    assert.equal(handles.length, 1);
    assert.equal(await wd.url(), "velmo://localhost/");
  });

  // The composer attaches every dropped file, so it is the page's one reader of each grant:
  // its chip shows that the read succeeded, and a second read is refused.
  const chip = (name) =>
    wd.execute(
      `return !!document.querySelector('.composer__attachments [data-attachment-name="' + arguments[0] + '"]');`,
      name,
    );
  const composerError = () =>
    wd.execute(`return document.querySelector(".composer__error")?.textContent ?? null;`);
  const NOT_GRANTED =
    "Este arquivo não foi recebido por um arraste recente. Arraste-o novamente para anexar.";

  test("files dropped on the window are granted before the page hears, and read once", async () => {
    const file = join(sandbox.root, "notes.txt");
    writeFileSync(file, "olá");
    const heard = await wd.executeAsync(
      `const [path, done] = arguments;
      const host = window.__VELMO_HOST__;
      const heard = [];
      for (const kind of ["enter", "over", "leave", "drop"]) host.listen("velmo://drag-" + kind, (p) => heard.push([kind, p]));
      const stopDrop = host.listen("velmo://drag-drop", () => {
        stopDrop();
        done(heard);
      });
      host.invoke("plugin:velmo-test|drag", { kind: "drop", paths: [path], x: 10, y: 20 });`,
      file,
    );
    assert.deepEqual(heard, [["drop", { paths: [file], position: { x: 10, y: 20 } }]]);
    await waitFor(() => chip("notes.txt"), "the dropped file in the composer");
    assert.equal(await composerError(), null);
    const again = await wd.invoke("read_dropped_prompt_file", { path: file });
    assert.equal(again.ok, false);
    assert.equal(again.message, NOT_GRANTED);
    await wd.execute(`document.querySelector('[aria-label="Remover notes.txt"]')?.click();`);
  });

  test("a file dragged from another application is granted and reaches the page as a drop", async (t) => {
    if (!DRAG_SOURCE || !existsSync(DRAG_SOURCE)) return t.skip("no drag source built");
    const file = join(sandbox.root, "dragged.txt");
    writeFileSync(file, "arrastado");
    await wd.execute(`window.__velmoDrags = [];
      for (const kind of ["enter", "over", "drop", "leave"])
        window.__VELMO_HOST__.listen("velmo://drag-" + kind, (p) => window.__velmoDrags.push([kind, p]));`);
    const drags = await dragFileOntoWindow(wd, DRAG_SOURCE, file, async () => {
      const seen = await wd.execute("return window.__velmoDrags");
      return seen.some(([kind]) => kind === "drop") && seen;
    });
    const kinds = drags.map(([kind]) => kind);
    assert.equal(kinds[0], "enter");
    assert.equal(kinds.at(-1), "drop");
    assert.ok(!kinds.includes("leave"), kinds.join(","));
    assert.deepEqual(drags[0][1].paths, [file]);
    assert.deepEqual(drags.at(-1)[1].paths, [file]);
    await waitFor(() => chip("dragged.txt"), "the dragged file in the composer");
    assert.equal(await composerError(), null);
    const again = await wd.invoke("read_dropped_prompt_file", { path: file });
    assert.equal(again.ok, false);
    assert.equal(again.message, NOT_GRANTED);
  });

  test("the file dialogs open with the page's settings and answer with the choice", async () => {
    const outcome = (key) =>
      waitFor(
        () => wd.execute("return (window.__velmoPending || {})[arguments[0]] || null", key),
        `the ${key} answer`,
      );
    const openDialog = () =>
      waitFor(
        async () => (await wd.invoke("plugin:velmo-test|dialog", {})).value,
        "the dialog to open",
      );

    await wd.execute(START_INVOKE, "save", "plugin:dialog|save", {
      options: {
        title: "Salvar backup do catálogo",
        defaultPath: "velmo-backup.json",
        filters: [{ name: "Backup Velmo", extensions: ["json"] }],
      },
    });
    assert.deepEqual(await openDialog(), {
      title: "Salvar backup do catálogo",
      action: "save",
      multiple: false,
      overwriteConfirmation: true,
      filters: ["Backup Velmo"],
      currentName: "velmo-backup.json",
    });
    await wd.invoke("plugin:velmo-test|answer_dialog", { paths: ["/tmp/velmo-backup.json"] });
    assert.deepEqual(await outcome("save"), { ok: true, value: "/tmp/velmo-backup.json" });

    await wd.execute(START_INVOKE, "folders", "plugin:dialog|open", {
      options: { title: "Escolha a pasta do projeto", directory: true, multiple: true },
    });
    const folder = await openDialog();
    assert.deepEqual(
      [folder.action, folder.title, folder.multiple],
      ["folder", "Escolha a pasta do projeto", true],
    );
    await wd.invoke("plugin:velmo-test|answer_dialog", { paths: ["/a", "/b"] });
    assert.deepEqual(await outcome("folders"), { ok: true, value: ["/a", "/b"] });

    await wd.execute(START_INVOKE, "cancelled", "plugin:dialog|open", {});
    assert.equal((await openDialog()).action, "open");
    await wd.invoke("plugin:velmo-test|answer_dialog", {});
    assert.deepEqual(await outcome("cancelled"), { ok: true, value: null });
  });

  test("a download asks for its destination with the save dialog", async () => {
    const target = join(sandbox.root, "saved-note.txt");
    await wd.execute(`const a = document.createElement("a");
      a.id = "download-link"; a.download = "nota.txt"; a.textContent = "baixar";
      a.href = URL.createObjectURL(new Blob(["conteúdo da nota"], { type: "text/plain" }));
      a.style.cssText = "position:fixed;left:300px;top:40px;z-index:2147483647;background:#fff;color:#000";
      document.body.appendChild(a);`);
    await wd.click(await wd.find("#download-link"));
    const dialog = await waitFor(
      async () => (await wd.invoke("plugin:velmo-test|dialog", {})).value,
      "the save dialog",
    );
    assert.deepEqual([dialog.action, dialog.currentName], ["save", "nota.txt"]);
    assert.equal(existsSync(target), false);
    await wd.invoke("plugin:velmo-test|answer_dialog", { paths: [target] });
    await waitFor(
      () => existsSync(target) && readFileSync(target, "utf8") === "conteúdo da nota",
      "the downloaded file",
    );
  });

  test("the window cannot be made smaller than 760 x 560", async () => {
    await wd.setWindowRect({ width: 300, height: 200 });
    const rect = await wd.windowRect();
    assert.ok(rect.width >= 760 && rect.height >= 560, JSON.stringify(rect));
    await wd.setWindowRect({ width: 1000, height: 700 });
    const grown = await wd.windowRect();
    assert.deepEqual([grown.width, grown.height], [1000, 700]);
  });

  test("a page of another origin shown in the window gets no bridge", async () => {
    await wd.execute(ADD_LINKS, [["plain", `${probe.origin}/probe?top-level`]]);
    await wd.click(await wd.find("#plain"));
    const report = await waitFor(
      () => probe.reports.find((r) => r.where === "top-level"),
      "the top page's report",
    );
    assert.equal(report.host, "undefined");
    assert.equal(report.velmoHandler, "undefined");
    assert.equal(report.posted, false);
    assert.equal(await wd.url(), `${probe.origin}/probe?top-level`);
    await wd.navigate("velmo://localhost/");
    await wd.waitForApp();
  });
});
