// The feedback service the tests talk to: on 127.0.0.1, answering CORS for
// the window's origin and the test server's, recording every request. Bug
// reports get a reference, pings `ok`; `answer(path, fn)` changes a reply.
import { createServer as createHttp } from "node:http";
import { createServer as createHttps } from "node:https";

/** Starts the service (https when `tls` is given); `requests` lists `{method, path, headers, body}`. */
export async function startFeedbackService({ port = 0, tls = null, origins = null } = {}) {
  const requests = [];
  const answers = new Map();
  let reference = 0;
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
        : path === "/api/bugs"
          ? [200, { ok: true, reference: `BUG-${++reference}` }]
          : [200, { ok: true }];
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
    answer: (key, fn) => (fn ? answers.set(key, fn) : answers.delete(key)),
    close: () => new Promise((r) => server.close(() => r())),
  };
}
