// The browser-control MCP server driven by the pinned MCP SDK client over stdio, against a real
// host, and by raw lines for what a client library never sends.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

import { tempDir } from "../support/folders.mjs";
import { mcpScript, startHost, startPageServer } from "./browser.mjs";

async function connect(runtimePath) {
  const client = new Client({ name: "velmo-test", version: "1.0.0" });
  await client.connect(
    new StdioClientTransport({
      command: process.execPath,
      args: [mcpScript, "--runtime", runtimePath],
    }),
  );
  return client;
}

describe("MCP server with a host", () => {
  let host;
  let pages;
  let client;
  before(async () => {
    host = await startHost();
    pages = await startPageServer();
    client = await connect(host.runtimePath);
  });
  after(async () => {
    await client.close();
    await host.stop();
    await pages.close();
  });

  test("introduces itself as velmo-browser", () => {
    assert.deepEqual(client.getServerVersion(), { name: "velmo-browser", version: "1.0.0" });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  });

  test("lists the five tools with closed schemas", async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((tool) => tool.name),
      ["navigate", "snapshot", "click", "fill", "press"].map((name) => `velmo_browser_${name}`),
    );
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, "object");
      assert.equal(tool.inputSchema.additionalProperties, false);
      assert.equal(typeof tool.description, "string");
    }
    const press = tools.find((tool) => tool.name === "velmo_browser_press");
    assert.deepEqual(press.inputSchema.required, ["key"]);
    assert.deepEqual(press.inputSchema.properties.key.enum, [
      "Enter",
      "Tab",
      "Escape",
      "Backspace",
      "ArrowDown",
      "ArrowUp",
      "ArrowLeft",
      "ArrowRight",
    ]);
  });

  test("answers a snapshot as text without the screenshot, then the image", async () => {
    const result = await client.callTool({
      name: "velmo_browser_navigate",
      arguments: { url: `${pages.base}/form` },
    });
    assert.equal(result.isError, undefined);
    const [text, image] = result.content;
    assert.equal(text.type, "text");
    const snapshot = JSON.parse(text.text);
    assert.equal(snapshot.title, "form");
    assert.equal("screenshot" in snapshot, false);
    assert.equal(image.type, "image");
    assert.equal(image.mimeType, "image/jpeg");
    assert.equal(Buffer.from(image.data, "base64").subarray(0, 2).toString("hex"), "ffd8");
  });

  test("passes the host's own refusals and an unknown tool as errors", async () => {
    const refused = await client.callTool({
      name: "velmo_browser_press",
      arguments: { key: "F1" },
    });
    assert.deepEqual(refused, {
      content: [{ type: "text", text: "Tecla não suportada." }],
      isError: true,
    });
    const unknown = await client.callTool({ name: "velmo_browser_stop", arguments: {} });
    assert.deepEqual(unknown, {
      content: [{ type: "text", text: "Ferramenta não encontrada." }],
      isError: true,
    });
  });
});

describe("MCP server without a usable host", () => {
  const folder = tempDir("velmo-mcp-");
  const cases = [
    ["no runtime record", null, "Runtime de browser inválido."],
    [
      "a token of 63 digits",
      { url: "http://127.0.0.1:1/action", token: "a".repeat(63) },
      "Runtime de browser inválido.",
    ],
    [
      "an upper-case token",
      { url: "http://127.0.0.1:1/action", token: "A".repeat(64) },
      "Runtime de browser inválido.",
    ],
    [
      "host localhost",
      { url: "http://localhost:1/action", token: "a".repeat(64) },
      "Runtime de browser inválido.",
    ],
    [
      "path /x",
      { url: "http://127.0.0.1:1/x", token: "a".repeat(64) },
      "Runtime de browser inválido.",
    ],
    [
      "no host listening",
      { url: "http://127.0.0.1:1/action", token: "a".repeat(64) },
      "Browser indisponível.",
    ],
  ];
  for (const [index, [name, runtime, text]] of cases.entries()) {
    test(name, async () => {
      const runtimePath = path.join(folder, `runtime-${index}.json`);
      if (runtime !== null) writeFileSync(runtimePath, JSON.stringify(runtime));
      const client = await connect(runtimePath);
      try {
        const result = await client.callTool({ name: "velmo_browser_snapshot", arguments: {} });
        assert.deepEqual(result, { content: [{ type: "text", text }], isError: true });
      } finally {
        await client.close();
      }
    });
  }
});

describe("MCP server on raw lines", () => {
  let server;
  let replies;
  before(() => {
    server = spawn(process.execPath, [mcpScript, "--runtime", "/nonexistent/runtime.json"], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    const lines = createInterface({ input: server.stdout });
    replies = lines[Symbol.asyncIterator]();
  });
  after(() => server.kill());

  const next = async () => JSON.parse((await replies.next()).value);

  test("answers initialize with its protocol version whatever the client proposes", async () => {
    server.stdin.write(
      `${JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "1999-01-01" } })}\n`,
    );
    assert.deepEqual(await next(), {
      jsonrpc: "2.0",
      id: 1,
      result: {
        protocolVersion: "2025-06-18",
        capabilities: { tools: {} },
        serverInfo: { name: "velmo-browser", version: "1.0.0" },
      },
    });
  });

  test("skips bad lines and notifications, and refuses unknown methods", async () => {
    server.stdin.write("{not json\n");
    server.stdin.write(
      `${JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" })}\n`,
    );
    server.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", method: "tools/list" })}\n`);
    server.stdin.write(
      `${JSON.stringify({ jsonrpc: "2.0", id: "a", method: "resources/list" })}\n`,
    );
    server.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", id: 7, method: "ping" })}\n`);
    assert.deepEqual(await next(), {
      jsonrpc: "2.0",
      id: "a",
      error: { code: -32601, message: "Method not found" },
    });
    assert.deepEqual(await next(), { jsonrpc: "2.0", id: 7, result: {} });
  });
});
