// @ts-check
// The managed browser driver: one headless Chromium per project profile, driven over the DevTools
// protocol on the child's descriptors 3 and 4 (NUL-separated JSON). A DevTools port would accept
// any local process of any user, and whoever connected could read the profile's cookies and
// local files; the pipe belongs to the host alone and closes, ending the browser, when it dies.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, rmSync, statfsSync } from "node:fs";
import path from "node:path";

/** Where a Chromium-family browser is looked for, in order. */
export const BROWSER_CANDIDATES = [
  "/usr/bin/chromium",
  "/usr/bin/chromium-browser",
  "/usr/bin/google-chrome",
  "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
];
export const PAGE_WIDTH = 1280;
export const PAGE_HEIGHT = 800;
export const MAX_URL_LENGTH = 2048;
export const MAX_SELECTOR_LENGTH = 1000;
export const MAX_FILL_LENGTH = 20_000;
export const MAX_TEXT_CHARS = 8000;
export const MAX_ELEMENTS = 80;
export const MAX_LABEL_CHARS = 100;
/** Keys of "press" and the Windows virtual-key code sent with each. */
export const KEY_CODES = {
  Enter: 13,
  Tab: 9,
  Escape: 27,
  ArrowDown: 40,
  ArrowUp: 38,
  ArrowLeft: 37,
  ArrowRight: 39,
  Backspace: 8,
};
const ACTIONS = ["snapshot", "navigate", "click", "fill", "press", "back", "reload"];

const START_LIMIT_MS = 20_000;
const ATTACH_LIMIT_MS = 5_000;
const COMMAND_LIMIT_MS = 15_000;
const CLOSE_LIMIT_MS = 2_000;
const SETTLE_MS = 150;
const LOAD_CHECKS = 40;
const LOAD_CHECK_MS = 100;
// Below this much shared memory Chromium's renderers crash; it then uses the temporary folder.
const MIN_SHM_BYTES = 256 * 1024 * 1024;

export const TEXTS = {
  noBrowser: "Instale Chrome ou Chromium para usar o browser gerenciado.",
  oldNode: "O browser gerenciado requer Node.js 22 ou superior.",
  startTimeout: "O navegador não iniciou dentro do prazo.",
  badTarget: "A conexão local do browser é inválida.",
  attachTimeout: "Tempo limite ao conectar ao browser.",
  connectFailed: "Não foi possível conectar ao browser.",
  closed: "O browser foi encerrado.",
  commandTimeout: "Tempo limite no browser: ",
  pageFailed: "A interação com a página falhou.",
  unknownAction: "Ação de browser desconhecida.",
  badUrl: "O browser aceita URLs HTTP/HTTPS sem credenciais.",
  badSelector: "Seletor inválido.",
  badPoint: "Coordenadas fora da página.",
  badFill: "Campo/texto inválido.",
  badKey: "Tecla não suportada.",
};

/**
 * @typedef {{ id?: number, method?: string, result?: any, error?: { message?: string } }} Message
 * @typedef {{ resolve: (value: any) => void, reject: (error: Error) => void,
 *   timer: NodeJS.Timeout }} Pending
 * @typedef {{ sessionId?: string, limitMs?: number, limitText?: string }} SendOptions
 */

/**
 * The normalised form of an http or https address without credentials, at most 2,048 characters.
 * @param {unknown} value
 * @returns {string}
 */
export function validateBrowserUrl(value) {
  // A text that is no address gets the same answer, not the parser's English message.
  if (!URL.canParse(String(value))) throw new Error(TEXTS.badUrl);
  const url = new URL(String(value));
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error(TEXTS.badUrl);
  if (url.username !== "" || url.password !== "") throw new Error(TEXTS.badUrl);
  if (url.href.length > MAX_URL_LENGTH) throw new Error(TEXTS.badUrl);
  return url.href;
}

/** @param {number} ms */
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The switches of a headless browser on `profile` driven through the pipe.
 * @param {string} profile
 * @returns {string[]}
 */
export function browserSwitches(profile) {
  const switches = [
    "--headless=new",
    "--remote-debugging-pipe",
    `--user-data-dir=${profile}`,
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    // The profile keeps its own password store: on a desktop whose keyring is locked or new, the
    // keyring's store would put up the system's password window and hold the first navigation.
    "--password-store=basic",
  ];
  // Chromium refuses to run as root inside its sandbox.
  if (typeof process.getuid === "function" && process.getuid() === 0) {
    switches.push("--no-sandbox");
  }
  if (sharedMemoryBytes() < MIN_SHM_BYTES) switches.push("--disable-dev-shm-usage");
  switches.push("about:blank");
  return switches;
}

function sharedMemoryBytes() {
  try {
    const stats = statfsSync("/dev/shm");
    return stats.bavail * stats.bsize;
  } catch {
    return 0;
  }
}

/**
 * The message of a page expression's exception: the error's own message when it is one, else the
 * browser's description of what was thrown.
 * @param {any} details
 * @returns {string}
 */
function exceptionText(details) {
  const exception = details?.exception;
  const description = typeof exception?.description === "string" ? exception.description : "";
  const firstLine = description.split("\n")[0];
  if (exception?.className === "Error" && firstLine.startsWith("Error: ")) {
    return firstLine.slice("Error: ".length);
  }
  if (firstLine !== "") return firstLine;
  if (typeof exception?.value === "string" && exception.value !== "") return exception.value;
  return typeof details?.text === "string" && details.text !== "" ? details.text : TEXTS.pageFailed;
}

/**
 * A JSON text literal, the only way selectors and texts enter a page expression.
 * @param {string} text
 */
const literal = (text) => JSON.stringify(text);

// Collects the snapshot members in the page, returned as one JSON text.
const SNAPSHOT_EXPRESSION = `(() => {
  const cut = (text, max) => {
    let out = "";
    let count = 0;
    for (const ch of text) {
      if (count === max) break;
      out += ch;
      count += 1;
    }
    return out;
  };
  const attr = (el, name) => el.getAttribute(name);
  const elements = [];
  for (const el of document.querySelectorAll('a, button, input, textarea, select, [role="button"]')) {
    if (elements.length === ${MAX_ELEMENTS}) break;
    const aria = attr(el, "aria-label");
    const visible = typeof el.innerText === "string" ? el.innerText.trim() : "";
    const label = aria ? aria : visible ? cut(visible, ${MAX_LABEL_CHARS}) : attr(el, "placeholder");
    elements.push({
      tag: el.tagName.toUpperCase(),
      id: el.id || "",
      role: attr(el, "role"),
      type: attr(el, "type"),
      name: attr(el, "name"),
      label,
    });
  }
  const text = document.body ? cut(document.body.innerText || "", ${MAX_TEXT_CHARS}) : "";
  return JSON.stringify({ url: location.href, title: document.title, text, elements });
})()`;

export class ManagedBrowser {
  /** @type {string} */
  #profile;
  /** @type {string[]} */
  #candidates;
  /** @type {import("node:child_process").ChildProcess | null} */
  #child = null;
  /** @type {import("node:stream").Writable | null} */
  #input = null;
  /** @type {string | null} */
  #session = null;
  #open = false;
  #nextId = 1;
  /** @type {Map<number, Pending>} */
  #pending = new Map();
  /** @type {Buffer[]} */
  #partial = [];
  /** @type {Promise<unknown>} */
  #queue = Promise.resolve();

  /**
   * @param {string} profile the browser's profile folder
   * @param {{ candidates?: string[] }} [options] where to look for the browser
   */
  constructor(profile, options = {}) {
    this.#profile = profile;
    this.#candidates = options.candidates ?? BROWSER_CANDIDATES;
  }

  /** The browser's process id while one runs, for the host's tests. */
  get pid() {
    return this.#child?.pid ?? null;
  }

  /** Starts the browser and attaches to its page, unless the connection is open. */
  async start() {
    if (this.#open) return;
    if (typeof globalThis.WebSocket !== "function") throw new Error(TEXTS.oldNode);
    const executable = this.#candidates.find((candidate) => existsSync(candidate));
    if (executable === undefined) throw new Error(TEXTS.noBrowser);
    mkdirSync(this.#profile, { recursive: true, mode: 0o700 });
    rmSync(path.join(this.#profile, "DevToolsActivePort"), { force: true });
    this.#launch(executable);
    await this.send(
      "Browser.getVersion",
      {},
      {
        limitMs: START_LIMIT_MS,
        limitText: TEXTS.startTimeout,
      },
    );
    const targetId = await this.#firstPage();
    const attached = await this.send(
      "Target.attachToTarget",
      { targetId, flatten: true },
      { limitMs: ATTACH_LIMIT_MS, limitText: TEXTS.attachTimeout },
    );
    this.#session = attached.sessionId;
    await this.send("Page.enable");
    await this.send("Emulation.setDeviceMetricsOverride", {
      width: PAGE_WIDTH,
      height: PAGE_HEIGHT,
      deviceScaleFactor: 1,
      mobile: false,
    });
  }

  /** @param {string} executable */
  #launch(executable) {
    let child;
    try {
      // Its own process group, so that closing reaches every process the browser started.
      child = spawn(executable, browserSwitches(this.#profile), {
        stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
        detached: true,
      });
    } catch {
      throw new Error(TEXTS.connectFailed);
    }
    const input = /** @type {import("node:stream").Writable | null} */ (child.stdio[3]);
    const output = /** @type {import("node:stream").Readable | null} */ (child.stdio[4]);
    if (input === null || output === null) {
      killGroup(child);
      throw new Error(TEXTS.connectFailed);
    }
    this.#child = child;
    this.#input = input;
    this.#open = true;
    this.#partial = [];
    const lost = () => this.#lost(child);
    child.on("error", lost);
    child.on("exit", lost);
    input.on("error", lost);
    output.on("error", lost);
    output.on("close", lost);
    output.on("data", (/** @type {Buffer} */ chunk) => this.#receive(chunk));
  }

  // The first page target; the page named on the command line may show up a moment after the
  // browser answers.
  async #firstPage() {
    const deadline = Date.now() + ATTACH_LIMIT_MS;
    while (true) {
      const { targetInfos } = await this.send("Target.getTargets");
      const page = (targetInfos ?? []).find((/** @type {any} */ info) => info.type === "page");
      if (page) return page.targetId;
      if (Date.now() >= deadline) throw new Error(TEXTS.badTarget);
      await sleep(LOAD_CHECK_MS);
    }
  }

  /** @param {Buffer} chunk */
  #receive(chunk) {
    let from = 0;
    let end = chunk.indexOf(0, from);
    while (end !== -1) {
      this.#partial.push(chunk.subarray(from, end));
      const text = Buffer.concat(this.#partial).toString("utf8");
      this.#partial = [];
      this.#settle(text);
      from = end + 1;
      end = chunk.indexOf(0, from);
    }
    if (from < chunk.length) this.#partial.push(chunk.subarray(from));
  }

  /** @param {string} text */
  #settle(text) {
    /** @type {Message} */
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof message?.id !== "number") return;
    const pending = this.#pending.get(message.id);
    if (pending === undefined) return;
    this.#pending.delete(message.id);
    clearTimeout(pending.timer);
    if (message.error) pending.reject(new Error(message.error.message ?? TEXTS.pageFailed));
    else pending.resolve(message.result ?? {});
  }

  // The pipe closed or the browser ended: every pending command fails and the next action
  // starts a new browser.
  /** @param {import("node:child_process").ChildProcess} child */
  #lost(child) {
    if (this.#child !== child) return;
    this.#open = false;
    this.#session = null;
    this.#input = null;
    this.#child = null;
    killGroup(child);
    const pending = [...this.#pending.values()];
    this.#pending.clear();
    for (const entry of pending) {
      clearTimeout(entry.timer);
      entry.reject(new Error(TEXTS.closed));
    }
  }

  /**
   * Sends one DevTools command; page commands go to the attached page's session.
   * @param {string} method
   * @param {object} [params]
   * @param {SendOptions} [options]
   * @returns {Promise<any>}
   */
  send(method, params = {}, options = {}) {
    const id = this.#nextId++;
    const pageCommand = !method.startsWith("Browser.") && !method.startsWith("Target.");
    const sessionId = options.sessionId ?? (pageCommand ? this.#session : null);
    const message = JSON.stringify(
      sessionId ? { id, method, params, sessionId } : { id, method, params },
    );
    return new Promise((resolve, reject) => {
      const input = this.#input;
      if (!this.#open || input === null) {
        reject(new Error(TEXTS.closed));
        return;
      }
      const timer = setTimeout(() => {
        if (this.#pending.delete(id)) {
          reject(new Error(options.limitText ?? TEXTS.commandTimeout + method));
        }
      }, options.limitMs ?? COMMAND_LIMIT_MS);
      this.#pending.set(id, { resolve, reject, timer });
      input.write(`${message}\0`, (error) => {
        if (!error || !this.#pending.delete(id)) return;
        clearTimeout(timer);
        reject(new Error(TEXTS.connectFailed));
      });
    });
  }

  /**
   * Runs `expression` in the page and resolves with its value (promises awaited).
   * @param {string} expression
   * @returns {Promise<any>}
   */
  async evaluate(expression) {
    const reply = await this.send("Runtime.evaluate", {
      expression,
      returnByValue: true,
      awaitPromise: true,
    });
    if (reply.exceptionDetails) throw new Error(exceptionText(reply.exceptionDetails));
    return reply.result?.value;
  }

  /**
   * Runs one action after every action queued before it, whatever their outcome.
   * @param {string} action
   * @param {any} [args]
   */
  action(action, args = {}) {
    const run = this.#queue.then(() => this.runAction(action, args));
    this.#queue = run.catch(() => undefined);
    return run;
  }

  /**
   * @param {string} action
   * @param {any} [args]
   */
  async runAction(action, args = {}) {
    if (action === "stop") {
      await this.close();
      return { running: false };
    }
    if (!ACTIONS.includes(action)) throw new Error(TEXTS.unknownAction);
    const input = args !== null && typeof args === "object" ? args : {};
    // Arguments are checked before the browser is started or sent anything.
    const work = prepare(action, input);
    try {
      await this.start();
    } catch (error) {
      await this.close();
      throw error;
    }
    await work(this);
    if (action !== "snapshot") await sleep(SETTLE_MS);
    return this.snapshot();
  }

  /** The page's snapshot with its screenshot. */
  async snapshot() {
    const page = JSON.parse(await this.evaluate(SNAPSHOT_EXPRESSION));
    const shot = await this.send("Page.captureScreenshot", {
      format: "jpeg",
      quality: 70,
      captureBeyondViewport: false,
    });
    return {
      running: true,
      url: page.url,
      title: page.title,
      text: page.text,
      elements: page.elements,
      screenshot: shot.data,
      width: PAGE_WIDTH,
      height: PAGE_HEIGHT,
    };
  }

  /** Closes the browser (politely, then its whole process group) and forgets it. */
  async close() {
    const child = this.#child;
    if (child === null) return;
    if (this.#open) {
      try {
        await this.send("Browser.close", {}, { limitMs: CLOSE_LIMIT_MS });
      } catch {
        // The group is killed below all the same.
      }
    }
    this.#lost(child);
    this.#child = null;
  }
}

/**
 * Kills the browser's process group while its leader is not reaped (so the group id is still
 * its own).
 * @param {import("node:child_process").ChildProcess} child
 */
function killGroup(child) {
  child.stdio[3]?.destroy();
  child.stdio[4]?.destroy();
  if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // Already gone.
  }
}

/**
 * Checks an action's arguments and returns its work on the started browser.
 * @param {string} action
 * @param {any} args
 * @returns {(browser: ManagedBrowser) => Promise<void>}
 */
function prepare(action, args) {
  switch (action) {
    case "navigate": {
      const url = validateBrowserUrl(args.url);
      return async (browser) => {
        const result = await browser.send("Page.navigate", { url });
        if (result.errorText) throw new Error(result.errorText);
        for (let check = 0; check < LOAD_CHECKS; check += 1) {
          await sleep(LOAD_CHECK_MS);
          if ((await browser.evaluate("document.readyState")) === "complete") break;
        }
      };
    }
    case "reload":
      return async (browser) => {
        await browser.send("Page.reload", {});
      };
    case "back":
      return async (browser) => {
        await browser.evaluate("history.back()");
      };
    case "click":
      return prepareClick(args);
    case "fill": {
      const { selector, text } = args;
      if (typeof selector !== "string" || selector.length > MAX_SELECTOR_LENGTH) {
        throw new Error(TEXTS.badFill);
      }
      if (typeof text !== "string" || text.length > MAX_FILL_LENGTH) throw new Error(TEXTS.badFill);
      return async (browser) => {
        await browser.evaluate(fillExpression(selector, text));
      };
    }
    case "press": {
      const key = args.key;
      if (typeof key !== "string" || !Object.hasOwn(KEY_CODES, key)) throw new Error(TEXTS.badKey);
      const windowsVirtualKeyCode = KEY_CODES[/** @type {keyof typeof KEY_CODES} */ (key)];
      return async (browser) => {
        for (const type of ["keyDown", "keyUp"]) {
          await browser.send("Input.dispatchKeyEvent", { type, key, windowsVirtualKeyCode });
        }
      };
    }
    default:
      return async () => {};
  }
}

/**
 * @param {any} args
 * @returns {(browser: ManagedBrowser) => Promise<void>}
 */
function prepareClick(args) {
  const { selector, x, y } = args;
  if (selector) {
    if (typeof selector !== "string" || selector.length > MAX_SELECTOR_LENGTH) {
      throw new Error(TEXTS.badSelector);
    }
    return async (browser) => {
      await browser.evaluate(`(() => {
        const el = document.querySelector(${literal(selector)});
        if (!el) throw new Error("Elemento não encontrado");
        el.scrollIntoView({ block: "center" });
        el.click();
        return true;
      })()`);
    };
  }
  const inside = (/** @type {unknown} */ value, /** @type {number} */ max) =>
    typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= max;
  if (!inside(x, PAGE_WIDTH) || !inside(y, PAGE_HEIGHT)) throw new Error(TEXTS.badPoint);
  return async (browser) => {
    for (const type of ["mousePressed", "mouseReleased"]) {
      await browser.send("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 });
    }
  };
}

/**
 * Sets the field's value through its element type's own setter, so that scripts watching the
 * property see the change, then tells the page as typing would.
 * @param {string} selector
 * @param {string} text
 */
function fillExpression(selector, text) {
  return `(() => {
    const el = document.querySelector(${literal(selector)});
    if (!el || (el.tagName !== "INPUT" && el.tagName !== "TEXTAREA")) {
      throw new Error("Campo não encontrado");
    }
    el.focus();
    const type = el.tagName === "INPUT" ? HTMLInputElement : HTMLTextAreaElement;
    Object.getOwnPropertyDescriptor(type.prototype, "value").set.call(el, ${literal(text)});
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  })()`;
}
