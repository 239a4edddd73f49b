// @module-tag heavy
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import WebSocket from "ws";
import { afterEach, beforeAll, afterAll, describe, expect, it } from "vitest";
import {
  FAKE_HOST_PATH,
  FAKE_HOST_SCRIPT,
  scriptHash,
  startTestServer,
  type TestServer,
} from "../../e2e/server.mjs";
import { Bridge, type BridgeEnv, type SocketLike } from "../../src/host";

let web = "";
const BUNDLE = 'console.log("a");\r\nconsole.log("b");\r';

beforeAll(() => {
  web = mkdtempSync(join(tmpdir(), "velmo-e2e-web-"));
  mkdirSync(join(web, "assets"));
  writeFileSync(
    join(web, "index.html"),
    '<!doctype html><html lang="pt-BR"><head><script type="module" src="/assets/index-AbCd1234.js"></script></head><body><div id="root"></div></body></html>',
  );
  writeFileSync(join(web, "assets", "index-AbCd1234.js"), BUNDLE);
});
afterAll(() => rmSync(web, { recursive: true, force: true }));

let server: TestServer | null = null;
afterEach(async () => {
  await server?.close();
  server = null;
});

describe("test server in desktop mode", () => {
  it("serves documents with the host's policy and the fake host ahead of the bundle", async () => {
    server = await startTestServer({ webDir: web, mode: "desktop" });
    for (const path of ["/", "/index.html", "/index.html/", "/sessoes/abc"]) {
      const res = await fetch(server.url + path);
      expect(res.status).toBe(200);
      const csp = res.headers.get("content-security-policy")!;
      const scriptSrc = csp.split("; ").find((d) => d.startsWith("script-src "))!;
      expect(scriptSrc).toBe(
        `script-src 'self' ${scriptHash('console.log("a");\nconsole.log("b");\n')} ${scriptHash(FAKE_HOST_SCRIPT)}`,
      );
      expect(csp).not.toContain("unsafe-eval");
      const html = await res.text();
      expect(html.indexOf(FAKE_HOST_PATH)).toBeGreaterThan(0);
      expect(html.indexOf(FAKE_HOST_PATH)).toBeLessThan(html.indexOf("/assets/index-AbCd1234.js"));
    }
    const js = await fetch(server.url + "/assets/index-AbCd1234.js?x=1#y");
    expect(js.headers.get("content-type")).toBe("text/javascript");
    expect(js.headers.get("content-security-policy")).toBeNull();
  });

  it("answers invokes with the scripted handler, the host's texts, and records the calls", async () => {
    server = await startTestServer({ webDir: web, mode: "desktop" });
    server.handle("probe_ruvo", (args) => ({ available: false, binary: args.binary }));
    server.handle("stop_ruvo_session", () => {
      throw new Error("o estado interno do Ruvo ficou indisponível");
    });
    const post = async (cmd: string, body: unknown) =>
      (
        await fetch(`${server!.url}/__test__/invoke/${cmd}`, {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify(body),
        })
      ).json();
    expect(await post("probe_ruvo", { binary: null })).toEqual({
      ok: true,
      data: { available: false, binary: null },
    });
    expect(await post("stop_ruvo_session", {})).toEqual({
      ok: false,
      error: "o estado interno do Ruvo ficou indisponível",
    });
    expect(await post("nada", {})).toEqual({ ok: false, error: "Command nada not found" });
    expect(server.calls.map((c) => c.command)).toEqual(["probe_ruvo", "stop_ruvo_session", "nada"]);
  });
});

describe("test server guard", () => {
  it("refuses another Host or Origin, over HTTP and for the event socket", async () => {
    server = await startTestServer({ webDir: web, mode: "companion" });
    server.handle("probe_ruvo", () => 1);
    const { request } = await import("node:http");
    const post = (headers: Record<string, string>) =>
      new Promise<number>((resolve, reject) => {
        const req = request(
          `${server!.url}/api/invoke/probe_ruvo`,
          { method: "POST", headers: { "content-type": "application/json", ...headers } },
          (res) => {
            res.resume();
            resolve(res.statusCode ?? 0);
          },
        );
        req.on("error", reject);
        req.end("{}");
      });
    expect(await post({})).toBe(200);
    expect(await post({ origin: server.url })).toBe(200);
    expect(await post({ origin: "https://velmo.example" })).toBe(403);
    expect(await post({ host: "rebound.example:80" })).toBe(403);
    expect(server.calls).toHaveLength(2);
    const refused = await new Promise<string>((resolve) => {
      const ws = new WebSocket(server!.url.replace("http", "ws") + "/api/events", {
        origin: "https://velmo.example",
      });
      ws.on("open", () => resolve("open"));
      ws.on("error", () => resolve("refused"));
    });
    expect(refused).toBe("refused");
  });
});

describe("the bridge in companion mode against the test server", () => {
  function nodeEnv(origin: string): BridgeEnv {
    const u = new URL(origin);
    return {
      host: () => null,
      location: () => ({
        protocol: u.protocol,
        hostname: u.hostname,
        port: u.port,
        search: "",
        origin: u.origin,
      }),
      fetch: (url, init) => fetch(url, init),
      openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
      openWindow: () => null,
    };
  }

  it("invokes over HTTP and hears events over the WebSocket", async () => {
    server = await startTestServer({ webDir: web, mode: "companion" });
    server.handle("list_catalog", (args) => ({ projects: [], query: args.request.query }));
    server.handle("delete_project_record", () => {
      throw new Error("não foi possível excluir o projeto: em uso");
    });
    const bridge = new Bridge(nodeEnv(server.url));
    expect(bridge.isDesktop()).toBe(false);
    await expect(
      bridge.invokeCommand("list_catalog", { request: { query: "ação" } }),
    ).resolves.toEqual({ projects: [], query: "ação" });
    await expect(bridge.invokeCommand("delete_project_record", { projectId: "x" })).rejects.toThrow(
      "não foi possível excluir o projeto: em uso",
    );

    const seen: unknown[] = [];
    const off = await bridge.subscribeRuntimeEvents({
      frame: (p) => seen.push(["frame", p]),
      status: (p) => seen.push(["status", p]),
      stderr: (p) => seen.push(["stderr", p]),
    });
    await server.waitForListener();
    const done = new Promise<void>((resolve) => {
      const timer = setInterval(() => {
        if (seen.length === 3) {
          clearInterval(timer);
          resolve();
        }
      }, 5);
    });
    server.emit("ruvo://status", { status: "ready", runtimeGeneration: 1 });
    server.emit("ruvo://frame", { type: "ready", runtimeGeneration: 1 });
    server.emit("ruvo://stderr", "texto solto");
    await done;
    expect(seen).toEqual([
      ["status", { status: "ready", runtimeGeneration: 1 }],
      ["frame", { type: "ready", runtimeGeneration: 1 }],
      ["stderr", { line: "texto solto" }],
    ]);
    off();
  });

  it("reports the companion as unavailable once the server is gone", async () => {
    server = await startTestServer({ webDir: web, mode: "companion" });
    const origin = server.url;
    await server.close();
    server = null;
    const port = new URL(origin).port;
    await expect(new Bridge(nodeEnv(origin)).invokeCommand("probe_ruvo")).rejects.toThrow(
      `O companion local em ${origin} não está disponível. Para usar esta porta no terminal, execute \`RUVO_COMPANION_PORT='${port}' npm run companion\` na pasta do projeto e tente novamente.`,
    );
  });
});
