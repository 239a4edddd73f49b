// Test server for driving the built front end in a real engine: serves a
// build folder on 127.0.0.1 with the desktop host's content security
// policy (script-src 'self' plus the hash of every script file), and
// stands in for the back end in one of two ways:
//   desktop   — injects a fake `window.__VELMO_HOST__` whose invoke and
//               listen reach this server (POST /__test__/invoke/<cmd>,
//               server-sent events on /__test__/events);
//   companion — answers POST /api/invoke/<cmd> with the companion envelope
//               and forwards events over the WebSocket /api/events.
// Tests script the answers in-process with `handle` and push events with
// `emit`. Loopback only; never part of the shipped application.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, relative, resolve, sep } from "node:path";
import { WebSocketServer } from "ws";

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/vnd.microsoft.icon",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".txt": "text/plain",
};

/** 'sha256-…' of a script's text after CR LF and lone CR become LF. */
export function scriptHash(text) {
  const normalized = text.replace(/\r\n?/g, "\n");
  return `'sha256-${createHash("sha256").update(normalized, "utf8").digest("base64")}'`;
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

// The desktop host's policy (connect-src names the app scheme in place of
// the IPC protocol); script-src is added per document.
const BASE_POLICY = [
  "default-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "img-src 'self' velmo: http://velmo.localhost data: blob:",
  "frame-src 'self' http: https:",
  "connect-src velmo: http://velmo.localhost http: https:",
  "media-src 'self' blob:",
];

export const FAKE_HOST_PATH = "/__test__/fake-host.js";

export const FAKE_HOST_SCRIPT = `(() => {
  // Policy violations of the page, for the tests to read.
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__cspViolations.push(e.violatedDirective + " " + e.blockedURI));
  const listeners = new Map();
  const stream = new EventSource("/__test__/events");
  stream.onmessage = (ev) => {
    const [name, payload] = JSON.parse(ev.data);
    for (const handler of [...(listeners.get(name) || [])]) handler(payload);
  };
  async function invoke(command, args) {
    const res = await fetch("/__test__/invoke/" + encodeURIComponent(command), {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const body = await res.json();
    if (body.ok) return body.data;
    throw body.error;
  }
  function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => listeners.get(name).delete(handler);
  }
  Object.defineProperty(window, "__VELMO_HOST__", {
    value: Object.freeze({ platform: "linux", invoke, listen }),
    writable: false,
    configurable: false,
  });
})();
`;

/**
 * Starts the server. Options: webDir (build folder), mode ("desktop" or
 * "companion"), port (0 picks a free one). Resolves with the control
 * object; every handler runs in this process.
 */
export async function startTestServer({ webDir, mode = "desktop", port = 0 }) {
  const root = resolve(webDir);
  const files = new Map();
  for (const full of walk(root)) files.set("/" + relative(root, full).split(sep).join("/"), full);
  const hashes = [...files.entries()]
    .filter(([key]) => key.endsWith(".js") || key.endsWith(".mjs"))
    .map(([, full]) => scriptHash(readFileSync(full, "utf8")));
  if (mode === "desktop") hashes.push(scriptHash(FAKE_HOST_SCRIPT));
  const connectExtra = mode === "companion" ? " ws:" : "";
  const policy = [
    ...BASE_POLICY.map((d) => (d.startsWith("connect-src") ? d + connectExtra : d)),
    `script-src 'self' ${hashes.join(" ")}`,
  ].join("; ");

  const handlers = new Map();
  const calls = [];
  const served = [];
  const streams = new Set();
  let streamWaiters = [];

  async function answer(command, args) {
    calls.push({ command, args });
    const handler = handlers.get(command);
    if (!handler) return { ok: false, error: `Command ${command} not found` };
    try {
      return { ok: true, data: (await handler(args)) ?? null };
    } catch (err) {
      return { ok: false, error: err instanceof Error ? err.message : String(err) };
    }
  }

  function readBody(req) {
    return new Promise((res, rej) => {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => res(Buffer.concat(chunks).toString("utf8")));
      req.on("error", rej);
    });
  }

  function serveFile(res, path) {
    let key = path.endsWith("/") ? path.slice(0, -1) : path;
    if (key === "") key = "/index.html";
    const found = [key, `${key}.html`, `${key}/index.html`, "/index.html"].find((k) =>
      files.has(k),
    );
    if (!found) {
      res.writeHead(500, { "content-type": "text/plain" }).end("no entry document");
      return;
    }
    let body = readFileSync(files.get(found));
    const headers = {
      "content-type": MIME[extname(found)] ?? "application/octet-stream",
      "cache-control": "no-store",
    };
    if (found.endsWith(".html")) {
      headers["content-security-policy"] = policy;
      if (mode === "desktop") {
        body = Buffer.from(
          body
            .toString("utf8")
            .replace("<head>", `<head>\n    <script src="${FAKE_HOST_PATH}"></script>`),
        );
      }
    }
    res.writeHead(200, headers).end(body);
  }

  let origin = "";
  // Only this loopback origin may talk to it: a page elsewhere (or a name
  // rebound to 127.0.0.1) is refused before anything runs.
  const foreign = (req) =>
    req.headers.host !== new URL(origin).host ||
    (req.headers.origin !== undefined && req.headers.origin !== origin);

  const server = createServer(async (req, res) => {
    if (foreign(req)) {
      res.writeHead(403, { "content-type": "text/plain" }).end("forbidden");
      return;
    }
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = decodeURIComponent(url.pathname);
    if (mode === "desktop" && path === FAKE_HOST_PATH) {
      res.writeHead(200, { "content-type": "text/javascript" }).end(FAKE_HOST_SCRIPT);
      return;
    }
    if (mode === "desktop" && path === "/__test__/events") {
      res.writeHead(200, {
        "content-type": "text/event-stream",
        "cache-control": "no-store",
        connection: "keep-alive",
      });
      res.write(": open\n\n");
      streams.add(res);
      req.on("close", () => streams.delete(res));
      for (const w of streamWaiters.splice(0)) w();
      return;
    }
    const invokePrefix = mode === "desktop" ? "/__test__/invoke/" : "/api/invoke/";
    if (req.method === "POST" && path.startsWith(invokePrefix)) {
      if (!(req.headers["content-type"] ?? "").startsWith("application/json")) {
        res
          .writeHead(415, { "content-type": "application/json" })
          .end(JSON.stringify({ ok: false, error: { message: "content-type" } }));
        return;
      }
      let args;
      try {
        args = JSON.parse((await readBody(req)) || "{}");
      } catch {
        res
          .writeHead(400, { "content-type": "application/json" })
          .end(JSON.stringify({ ok: false, error: { message: "invalid JSON" } }));
        return;
      }
      const out = await answer(path.slice(invokePrefix.length), args);
      const envelope =
        mode === "desktop"
          ? out
          : out.ok
            ? { ok: true, data: out.data }
            : { ok: false, error: { message: out.error } };
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(envelope));
      return;
    }
    if (req.method !== "GET" && req.method !== "HEAD") {
      res.writeHead(405).end();
      return;
    }
    served.push(path);
    serveFile(res, path);
  });

  const sockets = mode === "companion" ? new WebSocketServer({ noServer: true }) : null;
  server.on("upgrade", (req, socket, head) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    if (!sockets || path !== "/api/events" || foreign(req)) {
      socket.destroy();
      return;
    }
    sockets.handleUpgrade(req, socket, head, (ws) => {
      sockets.emit("connection", ws, req);
      for (const w of streamWaiters.splice(0)) w();
    });
  });

  await new Promise((res) => server.listen(port, "127.0.0.1", res));
  const address = server.address();
  origin = `http://127.0.0.1:${address.port}`;

  return {
    url: origin,
    policy,
    calls,
    /** The path of every file asked for, in order. */
    served,
    /** Answers `command` with `fn(args)`; a throw rejects with its text. */
    handle(command, fn) {
      handlers.set(command, fn);
    },
    /** Pushes an event to every listening page. */
    emit(event, payload) {
      const text = JSON.stringify(mode === "desktop" ? [event, payload] : { event, payload });
      if (mode === "desktop") for (const s of streams) s.write(`data: ${text}\n\n`);
      else for (const ws of sockets.clients) ws.send(text);
    },
    /** Resolves once a page holds the event stream open. */
    waitForListener() {
      const open = mode === "desktop" ? streams.size > 0 : sockets.clients.size > 0;
      return open ? Promise.resolve() : new Promise((r) => streamWaiters.push(r));
    },
    close() {
      for (const s of streams) s.end();
      if (sockets) for (const ws of sockets.clients) ws.terminate();
      server.closeAllConnections?.();
      return new Promise((res) => server.close(() => res()));
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const arg = (name, fallback) => {
    const i = process.argv.indexOf(`--${name}`);
    return i > 0 ? process.argv[i + 1] : fallback;
  };
  const s = await startTestServer({
    webDir: arg("web", "../web"),
    mode: arg("mode", "desktop"),
    port: Number(arg("port", "0")),
  });
  console.log(s.url);
}
