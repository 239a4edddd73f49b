// @ts-check
// A scripted HTTP or HTTPS server on 127.0.0.1 for the tests. Started as
//   node test_server.mjs CONFIG.json
// It listens on a free port, writes that port to config.portFile, logs one JSON line per
// request to config.logFile ({method, url, headers}), and ends by itself when its standard
// input closes or after config.lifetimeMs (default 120 s).
//
// config.routes maps a request target (the path, or the whole absolute URL a proxy receives)
// to an answer: {status, headers, body, bodyFile, contentLength, truncate, delayMs, hang}.
// `contentLength` announces a length whatever is sent; `truncate` cuts the connection after
// the body; `delayMs` waits before answering; `hang` never answers. Unknown targets get 404.
import fs from "node:fs";
import http from "node:http";
import https from "node:https";

const config = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const routes = config.routes || {};

/** @param {import("node:http").IncomingMessage} req */
function log(req) {
  if (!config.logFile) return;
  fs.appendFileSync(
    config.logFile,
    JSON.stringify({ method: req.method, url: req.url, headers: req.headers }) + "\n",
  );
}

/**
 * @param {import("node:http").IncomingMessage} req
 * @param {import("node:http").ServerResponse} res
 */
function answer(req, res) {
  log(req);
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
    res.writeHead(route.status || 200, headers);
    if (route.truncate) {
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
setTimeout(stop, config.lifetimeMs || 120000).unref();
