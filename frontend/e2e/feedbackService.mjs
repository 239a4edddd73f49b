// The feedback service the tests talk to: on 127.0.0.1, answering CORS for
// the window's origin and the test server's, recording every request. Bug
// reports get a reference, pings `ok`; the pairing catalogues are kept with
// their tokens and checked like the real relay would (a bearer write token
// to change or revoke, the read token to read); `answer(path, fn)` changes a
// reply.
import { createServer as createHttp } from "node:http";
import { createServer as createHttps } from "node:https";
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".webmanifest": "application/manifest+json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
};

/**
 * Starts the service (https when `tls` is given); `requests` lists `{method, path, headers, body}`.
 * With `site` (a built web folder) it also serves that folder's files outside "/api/", as the
 * product's site serves the phone page.
 */
export async function startFeedbackService({
  port = 0,
  tls = null,
  origins = null,
  site = null,
} = {}) {
  const requests = [];
  const answers = new Map();
  let reference = 0;
  /** id → {readToken, writeToken, snapshot} */
  const catalogs = new Map();
  const catalogue = ({ method, path, headers, body }) => {
    if (method === "POST" && path === "/api/mobile/catalogs") {
      const ok = ["id", "readToken", "writeToken", "snapshot"].every(
        (k) => typeof body?.[k] === "string",
      );
      if (!ok) return [400, { error: "corpo inválido" }];
      catalogs.set(body.id, { ...body });
      return [201, { ok: true }];
    }
    const id = decodeURIComponent(path.slice("/api/mobile/catalogs/".length));
    const entry = catalogs.get(id);
    if (!entry) return [404, { error: "not found" }];
    const bearer = headers.authorization ?? "";
    const token = method === "GET" ? entry.readToken : entry.writeToken;
    if (bearer !== `Bearer ${token}`) return [401, { error: "unauthorized" }];
    if (method === "GET") return [200, { snapshot: entry.snapshot }];
    if (method === "DELETE") {
      catalogs.delete(id);
      return [204, null];
    }
    if (method === "PUT" && typeof body?.snapshot === "string") {
      entry.snapshot = body.snapshot;
      return [200, { ok: true }];
    }
    return [400, { error: "corpo inválido" }];
  };
  const handler = (req, res) => {
    let raw = "";
    req.on("data", (d) => (raw += d));
    req.on("end", () => {
      const origin = req.headers.origin ?? "";
      const allowed = origins === null || origins.some((o) => o === origin);
      const cors = allowed
        ? {
            "access-control-allow-origin": origin || "*",
            "access-control-allow-methods": "GET, POST, PUT, DELETE",
            "access-control-allow-headers": "content-type, authorization",
            "access-control-max-age": "0",
          }
        : {};
      if (req.method === "OPTIONS") return res.writeHead(204, cors).end();
      const path = (req.url ?? "/").split("?")[0];
      if (site && req.method === "GET" && !path.startsWith("/api/")) {
        const rel = normalize(decodeURIComponent(path)).replace(/^(\.\.[/\\])+/, "");
        let file = join(site, rel);
        if (existsSync(file) && statSync(file).isDirectory()) file = join(file, "index.html");
        if (!existsSync(file)) return res.writeHead(404).end();
        return res
          .writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" })
          .end(readFileSync(file));
      }
      let body;
      try {
        body = raw ? JSON.parse(raw) : null;
      } catch {
        body = raw;
      }
      const entry = { method: req.method, path, headers: req.headers, body };
      requests.push(entry);
      const custom = answers.get(`${req.method} ${path}`);
      const [status, reply] = custom
        ? custom(entry)
        : path.startsWith("/api/mobile/catalogs")
          ? catalogue(entry)
          : path === "/api/bugs"
            ? [200, { ok: true, reference: `BUG-${++reference}` }]
            : [200, { ok: true }];
      if (reply === null) return res.writeHead(status, cors).end();
      res
        .writeHead(status, { ...cors, "content-type": "application/json" })
        .end(JSON.stringify(reply));
    });
  };
  const server = tls ? createHttps(tls, handler) : createHttp(handler);
  await new Promise((r) => server.listen(port, "127.0.0.1", r));
  const actual = server.address().port;
  return {
    url: `${tls ? "https" : "http"}://127.0.0.1:${actual}`,
    port: actual,
    requests,
    catalogs,
    answer: (key, fn) => (fn ? answers.set(key, fn) : answers.delete(key)),
    close: () => new Promise((r) => server.close(() => r())),
  };
}
