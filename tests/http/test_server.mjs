// @ts-check
// A scripted HTTP or HTTPS server on 127.0.0.1 for the tests. Started as
//   node test_server.mjs CONFIG.json
// It listens on a free port, writes that port to config.portFile, logs one JSON line per
// request to config.logFile ({method, url, headers, body}, the body as UTF-8 text, logged once
// it has arrived whole), and ends by itself when its standard input closes or after
// config.lifetimeMs (default 15 min).
//
// config.routes maps a request target (the path, or the whole absolute URL a proxy receives)
// to an answer: {status, headers, body, bodyFile, contentLength, truncate, delayMs, hang,
// stallBody, bodyDelayMs}. `contentLength` announces a length whatever is sent; `truncate` cuts
// the connection after the body; `delayMs` waits before answering; `hang` never answers;
// `stallBody` sends the head and `body` but announces one byte more and never ends;
// `bodyDelayMs` sends the head and the first half of `body`, the rest after that wait.
// Unknown targets get 404.
import fs from "node:fs";
import http from "node:http";
import https from "node:https";

const config = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const routes = config.routes || {};

/**
 * @param {import("node:http").IncomingMessage} req
 * @param {string} body
 */
function log(req, body) {
  if (!config.logFile) return;
  fs.appendFileSync(
    config.logFile,
    JSON.stringify({ method: req.method, url: req.url, headers: req.headers, body }) + "\n",
  );
}

/**
 * @param {import("node:http").IncomingMessage} req
 * @param {import("node:http").ServerResponse} res
 */
function answer(req, res) {
  /** @type {Buffer[]} */
  const chunks = [];
  req.on("data", (chunk) => chunks.push(chunk));
  req.on("end", () => {
    log(req, Buffer.concat(chunks).toString("utf8"));
    respond(req, res);
  });
}

/**
 * @param {import("node:http").IncomingMessage} req
 * @param {import("node:http").ServerResponse} res
 */
function respond(req, res) {
  const url = req.url ?? "";
  const path = url.startsWith("/") ? url.split("?")[0] : url;
  const route = routes[url] || routes[path];
  if (!route) {
    res.writeHead(404, { "Content-Length": 0 });
    res.end();
    return;
  }
  if (route.hang) return;
  const send = () => {
    const headers = { ...(route.headers || {}) };
    if (route.contentLength !== undefined) headers["Content-Length"] = String(route.contentLength);
    if (route.bodyFile) {
      if (route.contentLength === undefined && !route.chunked) {
        headers["Content-Length"] = String(fs.statSync(route.bodyFile).size);
      }
      res.writeHead(route.status || 200, headers);
      const stream = fs.createReadStream(route.bodyFile);
      stream.pipe(res, { end: !route.truncate });
      if (route.truncate) stream.on("end", () => res.socket?.destroy());
      return;
    }
    const body = Buffer.from(route.body || "", "utf8");
    if (route.contentLength === undefined && !route.chunked)
      headers["Content-Length"] = String(body.length);
    if (route.stallBody) {
      headers["Content-Length"] = String(body.length + 1);
      res.writeHead(route.status || 200, headers);
      res.write(body);
      return;
    }
    res.writeHead(route.status || 200, headers);
    if (route.bodyDelayMs) {
      const half = Math.floor(body.length / 2);
      res.write(body.subarray(0, half));
      setTimeout(() => res.end(body.subarray(half)), route.bodyDelayMs);
    } else if (route.truncate) {
      res.write(body, () => res.socket?.destroy());
    } else {
      res.end(body);
    }
  };
  if (route.delayMs) setTimeout(send, route.delayMs);
  else send();
}

const server = config.tls
  ? https.createServer(
      { key: fs.readFileSync(config.tls.key), cert: fs.readFileSync(config.tls.cert) },
      answer,
    )
  : http.createServer(answer);
server.listen(0, "127.0.0.1", () => {
  const tmp = config.portFile + ".tmp";
  const address = /** @type {import("node:net").AddressInfo} */ (server.address());
  fs.writeFileSync(tmp, String(address.port));
  fs.renameSync(tmp, config.portFile);
});
const stop = () => process.exit(0);
process.stdin.on("end", stop);
process.stdin.on("close", stop);
process.stdin.resume();
// A last guard for a server whose test forgot it (its stdin ends with the test in every other case):
// longer than any test runs on a loaded machine.
setTimeout(stop, config.lifetimeMs || 900_000).unref();
