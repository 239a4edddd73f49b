// @ts-check
// A small W3C WebDriver client over HTTP (fetch), driving the real velmo binary through
// WebKitWebDriver. Later end-to-end tests reuse the helpers: find, click, type, execute,
// executeAsync, invoke (through the page's bridge), screenshot, window rect, waitFor.
import { execFileSync, spawn } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
  mkdirSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/**
 * @typedef {{ root: string, data: string, cache: string, config: string, share: string,
 *   env: Record<string, string>, cleanup: () => void }} Sandbox
 */

/** @returns {Promise<number>} */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
      server.close(() => resolve(port));
    });
  });
}

// The process `pid` and its descendants, read from /proc (gone ones are left out), each with
// its command name: a bench finds the app and its web process under the driver's tree.
/**
 * @param {number} pid
 * @returns {{ pid: number, name: string }[]}
 */
export function processTree(pid) {
  let name;
  let children;
  try {
    name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    children = readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8")
      .trim()
      .split(/\s+/)
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
  return [{ pid, name }, ...children.flatMap(processTree)];
}

// How long a wait in a window test gives an event before it fails: a bound against hangs, never
// an assertion about speed. Generous, so a machine ten times slower than an idle one still sees
// every event in time; a wait that needs longer (a real agent round) passes its own.
export const WAIT_LIMIT_MS = 120_000;

// Polls `probe` until it returns a truthy value; fails after `limitMs` with `what`.
/**
 * @template T
 * @param {() => T | Promise<T>} probe
 * @param {string} what
 * @param {number} [limitMs]
 * @param {number} [everyMs]
 * @returns {Promise<T>}
 */
export async function waitFor(probe, what, limitMs = WAIT_LIMIT_MS, everyMs = 50) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// The local storage WebKit's network process has written to disk under the sandbox, key by key.
/**
 * @param {Sandbox} sandbox
 * @returns {Map<string, string>}
 */
function localStorageOnDisk(sandbox) {
  const stored = new Map();
  const root = join(sandbox.data, "webview");
  if (!existsSync(root)) return stored;
  const files = readdirSync(root, { recursive: true, encoding: "utf8" }).filter((name) =>
    /(^|\/)localstorage\.sqlite3$|\.localstorage$/i.test(name),
  );
  for (const file of files) {
    let rows;
    try {
      const out = execFileSync(
        "sqlite3",
        [
          "-json",
          "-readonly",
          "-cmd",
          ".timeout 10000",
          join(root, file),
          "SELECT hex(CAST(key AS BLOB)) AS k, hex(value) AS v FROM ItemTable",
        ],
        { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
      );
      rows = out.trim() === "" ? [] : JSON.parse(out);
    } catch {
      continue; // not written yet, or being written
    }
    for (const { k, v } of rows) {
      // Keys are text in the database's UTF-8, values UTF-16 as the page wrote them.
      stored.set(Buffer.from(k, "hex").toString("utf8"), Buffer.from(v, "hex").toString("utf16le"));
    }
  }
  return stored;
}

// Waits until every entry of the page's local storage is on disk. WebKit's network process
// writes it on a timer of its own, and a window closed before then starts again without the
// last changes; a loaded machine can delay that timer by seconds.
/**
 * @param {WebDriver} wd
 * @param {Sandbox} sandbox
 */
export async function waitForLocalStorageOnDisk(wd, sandbox) {
  await waitFor(async () => {
    /** @type {[string, string][]} */
    const held = await wd.execute(`return Object.entries(localStorage);`);
    const stored = localStorageOnDisk(sandbox);
    return held.every(([key, value]) => stored.get(key) === value);
  }, "the page's local storage to be written to disk");
}

// A private folder layout for one run of the app: data, cache, config and XDG data.
/**
 * @param {string} [prefix]
 * @returns {Sandbox}
 */
export function makeSandbox(prefix = "velmo-e2e-") {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const dirs = {
    root,
    data: join(root, "data"),
    cache: join(root, "cache"),
    config: join(root, "config"),
    share: join(root, "share"),
  };
  for (const d of [dirs.cache, dirs.config, dirs.share]) mkdirSync(d, { recursive: true });
  const env = {
    RUVO_RORUVO_DATA_DIR: dirs.data,
    XDG_DATA_HOME: dirs.share,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    NO_AT_BRIDGE: "1",
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
  };
  // WebKit's helper processes can still be writing their storage for a moment after the app
  // has exited: retry while a folder refills under the removal.
  const cleanup = () =>
    rmSync(root, {
      recursive: true,
      force: true,
      maxRetries: 20,
      retryDelay: 100,
    });
  return { ...dirs, env, cleanup };
}

// The sandbox's agent executable: the conversational stand-in (tests/e2e_session/chat-agent.mjs)
// for `--mode rpc-ui` and `--version`, the scenario fake agent named by VELMO_FAKE_RUVO for every
// other command line (`config …`, `models --json`, `login …`, `usage …`). The stand-in keeps its
// sessions in `agentDir`; `scenario` (see tests/fake-ruvo/README.md) is laid over defaults that
// keep the fake's configuration in the sandbox (`fakeAgentFiles`), memory off and Hindsight on
// its default address.
/**
 * @param {Sandbox} sandbox
 * @param {string} [agentDir]
 * @param {Record<string, unknown> & { config?: Record<string, unknown> }} [scenario]
 */
export function chatAgentEnv(
  sandbox,
  agentDir = join(sandbox.root, "agent-sessions"),
  scenario = {},
) {
  const files = fakeAgentFiles(sandbox);
  mkdirSync(files.configDir, { recursive: true });
  if (!existsSync(files.store)) {
    writeFileSync(
      files.store,
      JSON.stringify({
        "memory.backend": "off",
        "hindsight.apiUrl": "http://127.0.0.1:8888",
      }),
    );
  }
  const { config, ...rest } = scenario;
  writeFileSync(
    files.scenario,
    JSON.stringify({
      log: files.log,
      ...rest,
      config: { dir: files.configDir, store: files.store, ...config },
    }),
  );
  const agent = join(sandbox.root, "ruvo");
  const script = new URL("../e2e_session/chat-agent.mjs", import.meta.url).pathname;
  // The pinned Node 22 when the test names it: the stand-in may host the goal extension.
  const pinned = process.env.VELMO_NODE22_BIN;
  const node = pinned ? join(pinned, "node") : process.execPath;
  const fake = process.env.VELMO_FAKE_RUVO;
  const other = fake
    ? `exec '${fake}' --scenario '${files.scenario}' "$@"`
    : `echo 'VELMO_FAKE_RUVO names no fake agent for: '"$*" >&2; exit 127`;
  writeFileSync(
    agent,
    `#!/bin/sh
if [ "$1" = --version ] || { [ "$1" = --mode ] && [ "$2" = rpc-ui ]; }; then
  exec '${node}' '${script}' "$@"
fi
${other}
`,
    { mode: 0o755 },
  );
  return {
    ...sandbox.env,
    HOME: sandbox.root,
    RUVO_BINARY: agent,
    CHAT_AGENT_DIR: agentDir,
  };
}

// Where chatAgentEnv keeps the fake agent's scenario, call log (one JSON line per call:
// `{args, env, cwd, pid}`) and configuration store (`config get` / `config set`).
/** @param {Sandbox} sandbox */
export function fakeAgentFiles(sandbox) {
  const configDir = join(sandbox.root, "ruvo-config");
  return {
    scenario: join(sandbox.root, "fake-ruvo.json"),
    log: join(sandbox.root, "fake-ruvo.log"),
    configDir,
    store: join(configDir, "config.json"),
  };
}

// Clicks the first element matching `css` whose trimmed text or label is `label` (any, when
// null); false when there is none.
/**
 * @param {WebDriver} wd
 * @param {string} css
 * @param {string | null} [label]
 */
export const clickLabelled = (wd, css, label = null) =>
  wd.execute(
    `const [css, label] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => label == null || e.textContent.trim() === label || e.getAttribute("aria-label") === label);
     if (!el) return false; el.click(); return true;`,
    css,
    label,
  );

// The text of the first element matching `css`, or null.
/**
 * @param {WebDriver} wd
 * @param {string} css
 */
export const textOf = (wd, css) =>
  wd.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);

// Waits until the default session is ready and the top bar's model picker has its list.
/** @param {WebDriver} wd */
export async function waitForModels(wd) {
  await waitFor(
    async () => (await textOf(wd, ".status-bar__agent"))?.includes("pronto"),
    "the default session to be ready",
  );
  await waitFor(
    () =>
      wd.execute(
        `const b = document.querySelector(".model-picker__button"); return !!b && !b.disabled;`,
      ),
    "the model list",
  );
}

// A self-signed certificate for 127.0.0.1 made for this run only, for a local HTTPS server:
// the paths of its key and certificate files in `dir`.
/** @param {string} dir */
export function testCertificate(dir) {
  const files = {
    key: join(dir, "test-key.pem"),
    cert: join(dir, "test-cert.pem"),
  };
  // prettier-ignore
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", files.key, "-out", files.cert,
  ], { stdio: ["ignore", "ignore", "pipe"] });
  return files;
}

// Reloads the page (after running `before` in the old document, e.g. clearing storage) and waits
// until the new document has loaded and shows `ready`. The old document is marked so that its own
// `ready` element, still there while the reload starts, is never taken for the new one's.
/**
 * @param {WebDriver} wd
 * @param {string} ready
 * @param {string} [before]
 */
export async function reloadPage(wd, ready, before = "") {
  await wd.execute(
    `${before}; window.__oldDocument = true; setTimeout(() => location.reload(), 0);`,
  );
  await waitFor(
    () =>
      wd
        .execute(
          `return !window.__oldDocument && document.readyState === "complete" && !!document.querySelector(arguments[0]);`,
          ready,
        )
        .catch(() => false),
    "the reload",
  );
}

// Registers a fake default browser for the given URL schemes: a .desktop entry whose command
// appends each address it is given to `record`.
/**
 * @param {Sandbox} sandbox
 * @param {string[]} schemes
 * @param {string} record
 */
export function installFakeBrowser(sandbox, schemes, record) {
  const apps = join(sandbox.share, "applications");
  mkdirSync(apps, { recursive: true });
  const script = join(sandbox.root, "fake-browser.sh");
  writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${record}'; done\n`, {
    mode: 0o755,
  });
  writeFileSync(
    join(apps, "velmo-fake-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${script} %u\nMimeType=${schemes
      .map((s) => `x-scheme-handler/${s};`)
      .join("")}\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(sandbox.config, "mimeapps.list"),
    `[Default Applications]\n${schemes.map((s) => `x-scheme-handler/${s}=velmo-fake-browser.desktop`).join("\n")}\n`,
  );
}

// Drags `file` from a real X drag source (the `velmo_drag_source` program, its window in the
// top-left corner) to the middle of the WebDriver's window with the pointer, then waits for
// `dropped()` to say the page took it. Needs xdotool.
/**
 * @template T
 * @param {WebDriver} wd
 * @param {string} dragSource
 * @param {string} file
 * @param {() => T | Promise<T>} dropped
 * @param {string} [what]
 */
export async function dragFileOntoWindow(
  wd,
  dragSource,
  file,
  dropped,
  what = "the drop to reach the page",
) {
  const source = spawn(dragSource, [file], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  try {
    let out = "";
    source.stdout.on("data", (d) => (out += d));
    await waitFor(() => out.includes("ready"), "the drag source window");
    const rect = await wd.windowRect();
    const [tx, ty] = [Math.round(rect.x + rect.width / 2), Math.round(rect.y + rect.height / 2)];
    execFileSync("xdotool", [
      "mousemove",
      "100",
      "100",
      "mousedown",
      "1",
      "mousemove",
      "110",
      "110",
      "sleep",
      "0.2",
      "mousemove",
      "150",
      "150",
      "sleep",
      "0.2",
      "mousemove",
      String(tx),
      String(ty),
      "sleep",
      "0.3",
      "mousemove",
      String(tx + 10),
      String(ty + 10),
      "sleep",
      "0.3",
      "mouseup",
      "1",
    ]);
    return await waitFor(dropped, what);
  } finally {
    source.kill();
  }
}

// MiniBrowser, WebKitGTK's own small browser, which the page tests drive against the test server.
export const MINIBROWSER =
  process.env.VELMO_MINIBROWSER || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// A WebDriver session on MiniBrowser with its window at `size`; `capabilities` as for
// WebDriver.start.
/**
 * @param {{ width: number, height: number }} [size]
 * @param {Record<string, unknown>} [capabilities]
 */
export async function startMiniBrowser(size = { width: 1440, height: 900 }, capabilities = {}) {
  const wd = await WebDriver.start({
    binary: MINIBROWSER,
    env: { NO_AT_BRIDGE: "1", WEBKIT_DISABLE_DMABUF_RENDERER: "1" },
    capabilities,
  });
  await wd.setWindowRect(size);
  return wd;
}

export class WebDriver {
  /**
   * @param {string} base
   * @param {import("node:child_process").ChildProcess} driver
   */
  constructor(base, driver) {
    this.base = base;
    this.driver = driver;
    /** @type {string | null} */
    this.session = null;
    this.output = "";
  }

  // Starts WebKitWebDriver and a session on `binary` with `--automation`. `env` reaches the app
  // (WebKitWebDriver passes its environment on to the browser it starts); `capabilities` joins
  // the session's (acceptInsecureCerts for a test server's own certificate).
  /**
   * @param {{ binary: string, args?: string[], env?: Record<string, string | undefined>,
   *   capabilities?: Record<string, unknown> }} options
   */
  static async start({ binary, args = [], env = {}, capabilities = {} }) {
    return WebDriver.launch("WebKitWebDriver", env, {
      "webkitgtk:browserOptions": {
        binary,
        args: ["--automation", ...args],
      },
      ...capabilities,
    });
  }

  // Starts chromedriver and a headless Chromium session; `env` reaches the browser (a HOME whose
  // NSS database trusts a test's own certificate authority, for one).
  /**
   * @param {{ args?: string[], env?: Record<string, string | undefined> }} options
   */
  static startChromium({ args = [], env = {} } = {}) {
    return WebDriver.launch("chromedriver", env, {
      browserName: "chrome",
      "goog:chromeOptions": {
        binary: "/usr/bin/chromium",
        args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", ...args],
      },
    });
  }

  /**
   * @param {string} command
   * @param {Record<string, string | undefined>} env
   * @param {Record<string, unknown>} alwaysMatch
   */
  static async launch(command, env, alwaysMatch) {
    const port = await freePort();
    const driver = spawn(command, [`--port=${port}`], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    const wd = new WebDriver(`http://127.0.0.1:${port}`, driver);
    driver.stdout.on("data", (d) => (wd.output += d));
    driver.stderr.on("data", (d) => (wd.output += d));
    try {
      await waitFor(async () => {
        try {
          const r = await fetch(`${wd.base}/status`);
          return r.ok;
        } catch {
          return false;
        }
      }, `${command} to listen`);
      // A script that waits in the page (executeAsync) gets more than the protocol's default
      // 30 s, so the page's own bounded waits end it first on a loaded machine.
      const timeouts = { script: 2 * WAIT_LIMIT_MS };
      const capabilities = { alwaysMatch: { timeouts, ...alwaysMatch } };
      const created =
        command === "WebKitWebDriver"
          ? await wd.createWebKitSession({ capabilities })
          : await wd.raw("POST", "/session", { capabilities });
      wd.session = created.sessionId;
    } catch (error) {
      // A driver left running keeps the test's process alive past its failure until the
      // runner's time limit, which then reports a hang in place of this error.
      await wd.quit();
      throw error;
    }
    return wd;
  }

  // A new WebKitWebDriver session. The driver never answers one whose program ended before it
  // connected to it (a start that failed or crashed): the request would hang until the HTTP
  // client gives up, saying nothing of why. The driver's children are watched instead, and the
  // program's end fails the start at once with what the program printed.
  /** @param {unknown} body */
  async createWebKitSession(body) {
    const ended = new AbortController();
    let started = false;
    const watch = setInterval(() => {
      const running = this.driver.pid !== undefined && processTree(this.driver.pid).length > 1;
      if (running) started = true;
      else if (started) ended.abort();
    }, 100);
    try {
      return await this.raw("POST", "/session", body, ended.signal);
    } catch (error) {
      if (!ended.signal.aborted) throw error;
      throw new Error(
        `the program ended before WebDriver connected to it:\n${this.output.slice(-4000)}`,
        { cause: error },
      );
    } finally {
      clearInterval(watch);
    }
  }

  // WebDriver's answers are JSON: the command's `value`, as the protocol gives it.
  /**
   * @param {string} method
   * @param {string} path
   * @param {unknown} [body]
   * @param {AbortSignal} [signal]
   * @returns {Promise<any>}
   */
  async raw(method, path, body, signal) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal,
    });
    const data = /** @type {{ value?: any }} */ (await response.json());
    if (!response.ok) {
      const v = data.value || {};
      throw new Error(`${method} ${path}: ${v.error} ${v.message}\n${this.output.slice(-4000)}`);
    }
    return data.value;
  }

  /**
   * @param {string} method
   * @param {string} path
   * @param {unknown} [body]
   */
  cmd(method, path, body) {
    return this.raw(method, `/session/${this.session}${path}`, body);
  }

  url() {
    return this.cmd("GET", "/url");
  }
  /** @param {string} url */
  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }
  /**
   * @param {string} script
   * @param {...unknown} args
   */
  execute(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // `script` gets its arguments and, last, the callback to call with the result.
  /**
   * @param {string} script
   * @param {...unknown} args
   */
  executeAsync(script, ...args) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  // Calls the page's bridge and returns {ok: true, value} or {ok: false, message}.
  /**
   * @param {string} cmd
   * @param {unknown} [args]
   */
  invoke(cmd, args) {
    return this.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__VELMO_HOST__.invoke(cmd, args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, message: typeof error === "string" ? error : String(error) }));`,
      cmd,
      args,
    );
  }
  /** @param {string} css */
  async find(css) {
    const found = await this.cmd("POST", "/element", {
      using: "css selector",
      value: css,
    });
    return found[ELEMENT];
  }
  /** @param {string} element */
  click(element) {
    return this.cmd("POST", `/element/${element}/click`, {});
  }
  /**
   * @param {string} element
   * @param {string} text
   */
  type(element, text) {
    return this.cmd("POST", `/element/${element}/value`, { text });
  }
  // Saves a PNG of the window. WebDriver's own screenshot never finishes under Xvfb with
  // WebKitGTK 2.50, so the app's test build reads the window back from the X server instead.
  /** @param {string} file */
  async screenshot(file) {
    const done = await this.invoke("plugin:velmo-test|screenshot", {
      path: file,
    });
    if (!done.ok) throw new Error(`screenshot failed: ${done.message}`);
  }
  windowRect() {
    return this.cmd("GET", "/window/rect");
  }
  /** @param {{ x?: number, y?: number, width?: number, height?: number }} rect */
  setWindowRect(rect) {
    return this.cmd("POST", "/window/rect", rect);
  }
  // Waits until the app page is loaded and its bridge is present.
  waitForApp() {
    return waitFor(
      () =>
        this.execute(
          `return document.readyState === "complete" && location.href.startsWith("velmo://localhost/") &&
                  typeof window.__VELMO_HOST__ === "object";`,
        ).catch(() => false),
      "the app page",
    );
  }

  async quit() {
    try {
      if (this.session) await this.raw("DELETE", `/session/${this.session}`);
    } catch {
      // the browser may already be gone
    }
    this.session = null;
    try {
      if (this.driver.pid !== undefined) process.kill(-this.driver.pid, "SIGTERM");
    } catch {
      // already ended
    }
    /** @type {Promise<void>} */
    const exited = new Promise((resolve) => {
      if (this.driver.exitCode !== null || this.driver.signalCode !== null) resolve();
      else this.driver.once("exit", () => resolve());
    });
    await exited;
  }
}
