// @ts-check
// The managed browser's script tests: a host started as the launcher starts it, requests to it,
// a local page server that reports what the page saw, and the processes found in /proc.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

import { stagedModule, tempDir } from "../support/folders.mjs";

/**
 * @typedef {{ child: import("node:child_process").ChildProcess, folder: string,
 *   runtimePath: string, runtime: any, exited: Promise<unknown>, stop(): Promise<void> }} Host
 *   `runtime` is the host's runtime.json as it wrote it.
 */

export const hostScript = fileURLToPath(stagedModule("browser", "browserHost.mjs"));
export const mcpScript = fileURLToPath(stagedModule("browser", "browserMcp.mjs"));
export const driverModule = stagedModule("browser", "managedBrowser.mjs");

// Waits until `check` answers something other than undefined/false (checked every 50 ms).
/**
 * @template T
 * @param {() => T | undefined | false | Promise<T | undefined | false>} check
 * @returns {Promise<T>}
 */
export async function until(check) {
  for (;;) {
    const value = await check();
    if (value !== undefined && value !== false) return value;
    await sleep(50);
  }
}

// A process that stands in for the application; killed by the test to end a host.
export function startParent() {
  const parent = spawn("sleep", ["3600"], { stdio: "ignore" });
  return parent;
}

// Starts a host on a fresh runtime folder watching `parentPid`; resolves once runtime.json is
// written. `stop` ends it and waits for its exit.
/**
 * @param {number} [parentPid]
 * @returns {Promise<Host>}
 */
export async function startHost(parentPid = process.pid) {
  const folder = tempDir("velmo-browser-");
  const runtimePath = path.join(folder, "runtime.json");
  const child = spawn(
    process.execPath,
    [hostScript, "--runtime", runtimePath, "--parent", String(parentPid)],
    {
      stdio: "ignore",
    },
  );
  const exited = new Promise((resolve) =>
    child.on("exit", (code, signal) => resolve({ code, signal })),
  );
  const runtime = await until(() =>
    existsSync(runtimePath) ? JSON.parse(readFileSync(runtimePath, "utf8")) : undefined,
  );
  return {
    child,
    folder,
    runtimePath,
    runtime,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// Sends a raw request to the host; the reply's status, headers and parsed body ("" when empty).
/**
 * @param {Host} host
 * @param {{ method?: string, target?: string, token?: string | null,
 *   headers?: Record<string, string>, body?: string }} [options]
 */
export async function request(
  host,
  { method = "POST", target = "/action", token = host.runtime.token, headers = {}, body } = {},
) {
  const url = new URL(host.runtime.url);
  const response = await fetch(`http://127.0.0.1:${url.port}${target}`, {
    method,
    headers: { ...(token === null ? {} : { authorization: `Bearer ${token}` }), ...headers },
    body,
  });
  const text = await response.text();
  return {
    status: response.status,
    headers: response.headers,
    text,
    body: text === "" ? "" : JSON.parse(text),
  };
}

// Runs one action; the parsed reply body and its status.
/**
 * @param {Host} host
 * @param {string} name
 * @param {unknown} [args]
 */
export async function action(host, name, args) {
  const reply = await request(host, {
    body: JSON.stringify(args === undefined ? { action: name } : { action: name, args }),
  });
  return reply;
}

/** @param {number} pid */
function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return undefined;
  }
}

/** @param {number} pid */
function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
  } catch {
    return [];
  }
}

function allPids() {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .map(Number);
}

// The processes below `root` (children, grandchildren, ...).
/** @param {number} root */
export function descendants(root) {
  /** @type {number[]} */
  const found = [];
  const pids = allPids();
  const queue = [root];
  while (queue.length > 0) {
    const parent = queue.shift();
    for (const pid of pids) {
      if (parentOf(pid) === parent) {
        found.push(pid);
        queue.push(pid);
      }
    }
  }
  return found;
}

// The browser processes a host started (its own child and what that started).
/** @param {number} hostPid */
export function browserProcesses(hostPid) {
  return descendants(hostPid).filter((pid) => /chrom/.test(commandOf(pid)[0] ?? ""));
}

// The browser's main process: the host's direct child.
/** @param {number} hostPid */
export function browserMain(hostPid) {
  return browserProcesses(hostPid).find((pid) => parentOf(pid) === hostPid);
}

/** @param {number} pid */
export function processExists(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
}

// Inodes of the TCP sockets that listen, for IPv4 and IPv6.
export function listeningSocketInodes() {
  /** @type {Set<string>} */
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    if (!existsSync(table)) continue;
    for (const line of readFileSync(table, "utf8").split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields[3] === "0A") inodes.add(fields[9]);
    }
  }
  return inodes;
}

// The socket inodes a process holds open.
/** @param {number} pid */
export function socketInodes(pid) {
  /** @type {string[]} */
  const inodes = [];
  /** @type {string[]} */
  let fds;
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return inodes;
  }
  for (const fd of fds) {
    try {
      const match = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (match) inodes.push(match[1]);
    } catch {
      // Closed meanwhile.
    }
  }
  return inodes;
}

// A page server on 127.0.0.1: "/form" posts the page's input, change, click and keydown events
// back to "/event"; "/hold" answers only once `release()` is called; "/big" has long text and
// many controls. `log` records each event and each request path in arrival order.
export async function startPageServer() {
  /** @type {unknown[]} */
  const log = [];
  let releaseHeld = () => {};
  /** @type {import("node:http").ServerResponse[]} */
  const held = [];
  const server = createServer((req, res) => {
    if (req.method === "POST" && req.url === "/event") {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        log.push(JSON.parse(body));
        res.writeHead(204).end();
      });
      return;
    }
    log.push({ request: req.url });
    if (req.url === "/hold") {
      held.push(res);
      releaseHeld = () => {
        for (const waiting of held.splice(0))
          waiting
            .writeHead(200, { "content-type": "text/html" })
            .end("<title>held</title><p>held</p>");
      };
      return;
    }
    if (req.url === "/big") {
      const buttons = Array.from({ length: 100 }, (_, i) => `<button>b${i}</button>`).join("");
      const page = `<title>big</title>
        <a href="#x" aria-label="rótulo">link</a>
        <input id="named" name="n" type="text" placeholder="dica">
        <div role="button">papel</div>
        ${buttons}<p>${"é".repeat(9000)}</p>`;
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(page);
      return;
    }
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(`<!doctype html>
      <title>form</title>
      <form onsubmit="return false">
        <input id="field" name="field" type="text">
        <button id="go" type="button">Enviar</button>
      </form>
      <script>
        const report = (event) =>
          fetch("/event", { method: "POST", body: JSON.stringify({ type: event.type, id: event.target.id || "", value: event.target.value ?? "", key: event.key ?? "" }) });
        for (const type of ["input", "change", "click", "keydown"]) document.addEventListener(type, report, true);
      </script>`);
  });
  /** @type {Promise<void>} */
  const listening = new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve()));
  await listening;
  const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    log,
    release: () => releaseHeld(),
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
