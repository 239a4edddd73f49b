// The browser host and driver under Node.js 22 with Debian's Chromium: the host's refusals, the
// actions as the page sees them, the snapshot's caps, ordering, and the ends of browser and host.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import {
  action,
  browserMain,
  browserProcesses,
  driverModule,
  hostScript,
  listeningSocketInodes,
  processExists,
  request,
  socketInodes,
  startHost,
  startPageServer,
  startParent,
  until,
} from "./browser.mjs";
import { tempDir } from "../support/folders.mjs";

const { ManagedBrowser, validateBrowserUrl } = await import(driverModule);

describe("browser host", () => {
  let host;
  let pages;
  before(async () => {
    host = await startHost();
    pages = await startPageServer();
  });
  after(async () => {
    await host.stop();
    await pages.close();
  });

  test("writes a private runtime record with its own pid, loopback address and token", async () => {
    assert.equal(host.runtime.pid, host.child.pid);
    assert.match(host.runtime.url, /^http:\/\/127\.0\.0\.1:\d+\/action$/);
    assert.match(host.runtime.token, /^[0-9a-f]{64}$/);
    assert.equal(statSync(host.runtimePath).mode & 0o777, 0o600);
  });

  test("refuses strangers and other targets before running anything", async () => {
    const snapshot = JSON.stringify({ action: "snapshot" });
    const refusals = [
      [{ token: null, body: snapshot }, 403],
      [{ token: "a".repeat(64), body: snapshot }, 403],
      [{ token: host.runtime.token.slice(1), body: snapshot }, 403],
      [{ headers: { origin: "http://127.0.0.1" }, body: snapshot }, 403],
      [{ method: "GET" }, 404],
      [{ target: "/action?x", body: snapshot }, 404],
      [{ target: "/other", body: snapshot }, 404],
    ];
    for (const [options, status] of refusals) {
      const reply = await request(host, options);
      assert.equal(reply.status, status, JSON.stringify(options));
      assert.equal(reply.text, "");
    }
    const big = await request(host, {
      body: JSON.stringify({ action: "snapshot", args: { x: "x".repeat(100_001) } }),
    });
    assert.deepEqual([big.status, big.body], [400, { error: "Pedido muito grande." }]);
    const broken = await request(host, { body: "{not json" });
    assert.equal(broken.status, 400);
    assert.equal(typeof broken.body.error, "string");
    assert.deepEqual(browserProcesses(host.child.pid), []);
  });

  test("refuses bad arguments before any browser command", async () => {
    const cases = [
      [
        "navigate",
        { url: "file:///etc/passwd" },
        "O browser aceita URLs HTTP/HTTPS sem credenciais.",
      ],
      [
        "navigate",
        { url: "javascript:alert(1)" },
        "O browser aceita URLs HTTP/HTTPS sem credenciais.",
      ],
      [
        "navigate",
        { url: "http://user:pw@127.0.0.1/" },
        "O browser aceita URLs HTTP/HTTPS sem credenciais.",
      ],
      [
        "navigate",
        { url: `http://a.test/${"a".repeat(2049 - "http://a.test/".length)}` },
        "O browser aceita URLs HTTP/HTTPS sem credenciais.",
      ],
      ["navigate", { url: "não é endereço" }, "O browser aceita URLs HTTP/HTTPS sem credenciais."],
      ["navigate", {}, "O browser aceita URLs HTTP/HTTPS sem credenciais."],
      ["click", { x: 1281, y: 10 }, "Coordenadas fora da página."],
      ["click", { x: 10 }, "Coordenadas fora da página."],
      ["click", { selector: "a".repeat(1001) }, "Seletor inválido."],
      ["fill", { selector: "#field", text: "x".repeat(20_001) }, "Campo/texto inválido."],
      ["press", { key: " " }, "Tecla não suportada."],
      ["press", { key: "Space" }, "Tecla não suportada."],
      ["dance", {}, "Ação de browser desconhecida."],
    ];
    for (const [name, args, text] of cases) {
      const reply = await action(host, name, args);
      assert.deepEqual(
        [reply.status, reply.body],
        [400, { error: text }],
        `${name} ${JSON.stringify(args)}`,
      );
    }
    assert.deepEqual(browserProcesses(host.child.pid), []);
  });

  test("starts the browser as its own child, with no listening socket", async () => {
    const reply = await action(host, "snapshot");
    assert.equal(reply.status, 200);
    assert.equal(reply.headers.get("cache-control"), "no-store");
    assert.equal(reply.body.url, "about:blank");
    const main = browserMain(host.child.pid);
    assert.ok(main, "the browser's main process is the host's child");
    const listening = listeningSocketInodes();
    for (const pid of browserProcesses(host.child.pid)) {
      for (const inode of socketInodes(pid))
        assert.ok(!listening.has(inode), `browser ${pid} listens`);
    }
  });

  test("fills, clicks and presses as the page itself observes", async () => {
    const navigated = await action(host, "navigate", { url: `${pages.base}/form` });
    assert.equal(navigated.status, 200);
    assert.equal(navigated.body.title, "form");
    pages.log.length = 0;
    assert.equal(
      (await action(host, "fill", { selector: "#field", text: 'olá "mundo"' })).status,
      200,
    );
    assert.equal((await action(host, "click", { selector: "#go" })).status, 200);
    assert.equal((await action(host, "press", { key: "Enter" })).status, 200);
    await until(() => pages.log.some((entry) => entry.type === "keydown"));
    const events = pages.log
      .filter((entry) => entry.type)
      .map(({ type, id, value, key }) => (type === "keydown" ? [type, key] : [type, id, value]));
    assert.deepEqual(events, [
      ["input", "field", 'olá "mundo"'],
      ["change", "field", 'olá "mundo"'],
      ["click", "go", ""],
      ["keydown", "Enter"],
    ]);
    const missing = await action(host, "fill", { selector: "#none", text: "x" });
    assert.deepEqual(missing.body, { error: "Campo não encontrado" });
    const noElement = await action(host, "click", { selector: "#none" });
    assert.deepEqual(noElement.body, { error: "Elemento não encontrado" });
  });

  test("cuts the snapshot at 8,000 characters and 80 elements, with their labels", async () => {
    const reply = await action(host, "navigate", { url: `${pages.base}/big` });
    const snapshot = reply.body;
    assert.deepEqual(Object.keys(snapshot), [
      "running",
      "url",
      "title",
      "text",
      "elements",
      "screenshot",
      "width",
      "height",
    ]);
    assert.equal([...snapshot.text].length, 8000);
    assert.equal(snapshot.elements.length, 80);
    assert.deepEqual(snapshot.elements.slice(0, 4), [
      { tag: "A", id: "", role: null, type: null, name: null, label: "rótulo" },
      { tag: "INPUT", id: "named", role: null, type: "text", name: "n", label: "dica" },
      { tag: "DIV", id: "", role: "button", type: null, name: null, label: "papel" },
      { tag: "BUTTON", id: "", role: null, type: null, name: null, label: "b0" },
    ]);
    assert.equal(Buffer.from(snapshot.screenshot, "base64").subarray(0, 2).toString("hex"), "ffd8");
    assert.deepEqual([snapshot.width, snapshot.height], [1280, 800]);
  });

  test("runs two actions sent at once one after the other", async () => {
    await action(host, "navigate", { url: `${pages.base}/form` });
    pages.log.length = 0;
    const first = action(host, "navigate", { url: `${pages.base}/hold` });
    await until(() => pages.log.some((entry) => entry.request === "/hold"));
    const second = action(host, "snapshot");
    // The second is queued behind the held page: the page server answers it only now.
    pages.release();
    const [a, b] = await Promise.all([first, second]);
    assert.equal(a.body.title, "held");
    assert.equal(b.body.title, "held");
  });

  test("stop closes the browser; the next action starts one on about:blank", async () => {
    const before = browserMain(host.child.pid);
    assert.deepEqual((await action(host, "stop")).body, { running: false });
    await until(() => !processExists(before));
    const reply = await action(host, "snapshot");
    assert.equal(reply.body.url, "about:blank");
    assert.notEqual(browserMain(host.child.pid), before);
  });

  test("a browser killed during an action fails it; the next action starts a new one", async () => {
    await action(host, "snapshot");
    const killed = browserMain(host.child.pid);
    pages.log.length = 0;
    const pending = action(host, "navigate", { url: `${pages.base}/hold` });
    await until(() => pages.log.some((entry) => entry.request === "/hold"));
    process.kill(killed, "SIGKILL");
    assert.deepEqual((await pending).body, { error: "O browser foi encerrado." });
    pages.release();
    const reply = await action(host, "snapshot");
    assert.equal(reply.status, 200);
    assert.equal(reply.body.url, "about:blank");
    assert.notEqual(browserMain(host.child.pid), killed);
  });
});

describe("host lifetime", () => {
  test("ends with its parent, closing its browser and removing its runtime record", async () => {
    const parent = startParent();
    const host = await startHost(parent.pid);
    assert.equal((await action(host, "snapshot")).status, 200);
    const browsers = browserProcesses(host.child.pid);
    assert.ok(browsers.length > 0);
    parent.kill("SIGKILL");
    assert.deepEqual(await host.exited, { code: 0, signal: null });
    assert.equal(existsSync(host.runtimePath), false);
    await until(() => browsers.every((pid) => !processExists(pid)));
  });

  test("refuses to start without its switches", async () => {
    for (const args of [
      ["--runtime", "/tmp/x.json"],
      ["--parent", "1"],
      ["--runtime", "", "--parent", "1"],
      ["--runtime", "/tmp/x.json", "--parent", "0"],
    ]) {
      const run = spawnSync(process.execPath, [hostScript, ...args], { encoding: "utf8" });
      assert.equal(run.status, 1);
      assert.equal(run.stderr.trim(), "Informe --runtime e --parent.");
    }
  });

  test("a newer host's runtime record survives an older host's close", async () => {
    const host = await startHost();
    const newer = JSON.stringify({
      pid: host.child.pid + 1,
      url: host.runtime.url,
      token: host.runtime.token,
    });
    writeFileSync(host.runtimePath, newer);
    await host.stop();
    assert.equal(readFileSync(host.runtimePath, "utf8"), newer);
  });
});

describe("driver", () => {
  test("names the missing browser", async () => {
    const browser = new ManagedBrowser(tempDir(), { candidates: ["/nonexistent/chromium"] });
    await assert.rejects(browser.action("snapshot"), {
      message: "Instale Chrome ou Chromium para usar o browser gerenciado.",
    });
  });

  test("normalises addresses and keeps them within 2,048 characters", async () => {
    assert.equal(validateBrowserUrl("HTTP://Example.COM"), "http://example.com/");
    const path = "a".repeat(2048 - "http://e.st/".length);
    assert.equal(validateBrowserUrl(`http://e.st/${path}`).length, 2048);
    assert.throws(() => validateBrowserUrl(`http://e.st/${path}a`), {
      message: "O browser aceita URLs HTTP/HTTPS sem credenciais.",
    });
    assert.throws(() => validateBrowserUrl("http://user@e.st/"), {
      message: "O browser aceita URLs HTTP/HTTPS sem credenciais.",
    });
  });
});
