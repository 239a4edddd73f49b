// @ts-check
// The browser host of one project: a loopback HTTP server that runs the actions of its bearer
// token's holders on one managed browser, and ends with the application that started it.
import { randomBytes, timingSafeEqual } from "node:crypto";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { ManagedBrowser } from "./managedBrowser.mjs";

const MAX_BODY_CHARS = 100_000;
const PARENT_CHECK_MS = 3000;

/** @param {string} name */
function argumentAfter(name) {
  const at = process.argv.indexOf(name, 2);
  return at === -1 ? "" : (process.argv[at + 1] ?? "");
}

const runtimePath = argumentAfter("--runtime");
const parentPid = Number(argumentAfter("--parent"));
if (runtimePath === "" || !Number.isInteger(parentPid) || parentPid <= 0) {
  process.stderr.write("Informe --runtime e --parent.\n");
  process.exit(1);
}

mkdirSync(path.dirname(runtimePath), { recursive: true, mode: 0o700 });
const browser = new ManagedBrowser(path.join(path.dirname(runtimePath), "profile"));
const token = Buffer.from(randomBytes(32).toString("hex"));

/** @param {string | undefined} header */
function tokenMatches(header) {
  if (header === undefined) return false;
  const offered = Buffer.from(header.startsWith("Bearer ") ? header.slice(7) : header);
  return offered.length === token.length && timingSafeEqual(offered, token);
}

/**
 * @param {import("node:http").ServerResponse} response
 * @param {number} status
 * @param {unknown} body
 */
function answer(response, status, body) {
  const headers = { "content-type": "application/json" };
  if (status === 200) Object.assign(headers, { "cache-control": "no-store" });
  response.writeHead(status, headers).end(JSON.stringify(body));
}

const server = createServer((request, response) => {
  if (request.headers.origin !== undefined || !tokenMatches(request.headers.authorization)) {
    response.writeHead(403).end();
    request.resume();
    return;
  }
  if (request.method !== "POST" || request.url !== "/action") {
    response.writeHead(404).end();
    request.resume();
    return;
  }
  let body = "";
  let refused = false;
  request.setEncoding("utf8");
  request.on("data", (/** @type {string} */ chunk) => {
    if (refused) return;
    body += chunk;
    if (body.length > MAX_BODY_CHARS) {
      refused = true;
      body = "";
      response.setHeader("connection", "close");
      answer(response, 400, { error: "Pedido muito grande." });
    }
  });
  request.on("end", () => {
    if (refused) return;
    run(body).then(
      (result) => answer(response, 200, result),
      (error) =>
        answer(response, 400, { error: error instanceof Error ? error.message : String(error) }),
    );
  });
});

/** @param {string} body */
async function run(body) {
  const request = JSON.parse(body);
  const args = request?.args ?? {};
  return browser.action(request?.action, args);
}

// Written whole under a temporary name and renamed, so no reader sees half a file.
function writeRuntime() {
  const address = /** @type {import("node:net").AddressInfo} */ (server.address());
  const runtime = {
    pid: process.pid,
    url: `http://127.0.0.1:${address.port}/action`,
    token: token.toString(),
  };
  const temporary = `${runtimePath}.${process.pid}.${randomBytes(8).toString("hex")}.tmp`;
  writeFileSync(temporary, JSON.stringify(runtime), { mode: 0o600, flag: "wx" });
  renameSync(temporary, runtimePath);
}

// A newer host's file stays: only our own record is removed.
function removeOwnRuntime() {
  try {
    if (JSON.parse(readFileSync(runtimePath, "utf8"))?.pid === process.pid) rmSync(runtimePath);
  } catch {
    // Nothing of ours to remove.
  }
}

let closing = false;
async function closeHost() {
  if (closing) return;
  closing = true;
  try {
    await browser.close();
  } catch {
    // The host ends all the same.
  }
  server.close();
  server.closeAllConnections();
  removeOwnRuntime();
  process.exit(0);
}

process.on("SIGTERM", closeHost);
process.on("SIGINT", closeHost);

// The parent counts as gone when it no longer exists, or when this host was its child and has
// been handed to another parent (its id may since belong to another process).
const childOfParent = process.ppid === parentPid;
const watch = setInterval(() => {
  let alive = !(childOfParent && process.ppid !== parentPid);
  if (alive) {
    try {
      process.kill(parentPid, 0);
    } catch (error) {
      alive = /** @type {NodeJS.ErrnoException} */ (error).code === "EPERM";
    }
  }
  if (!alive) closeHost();
}, PARENT_CHECK_MS);
watch.unref();

server.listen(0, "127.0.0.1", () => {
  try {
    writeRuntime();
  } catch (error) {
    process.stderr.write(`${error instanceof Error ? error.message : String(error)}\n`);
    process.exit(1);
  }
});
