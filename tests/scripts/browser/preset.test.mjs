// The MCP manager's browser preset as the agent would start it: its saved command line (the
// pinned Playwright MCP on Debian's Chromium, a visible browser under the test's X display),
// driven by the pinned MCP SDK client, lists the browser tools and opens a page on 127.0.0.1.
// The package comes through npx as the agent fetches it (from npm's cache once fetched).
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

import { tempDir } from "../support/folders.mjs";

// The preset's command and arguments, one per line in the form (frontend/src/managers/mcp.ts).
const COMMAND = "npx";
const ARGS = [
  "-y",
  "@playwright/mcp@0.0.86",
  "--browser=chromium",
  "--executable-path=/usr/bin/chromium",
];

let server;
let url;
before(async () => {
  server = createServer((_req, res) =>
    res
      .writeHead(200, { "content-type": "text/html; charset=utf-8" })
      .end("<title>Prévia local</title><h1>ok</h1>"),
  );
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  url = `http://127.0.0.1:${server.address().port}/`;
});
after(() => new Promise((resolve) => server.close(resolve)));

test(
  "the preset lists the browser tools and navigates Chromium to a local page",
  { timeout: 720_000 },
  async () => {
    assert.ok(process.env.DISPLAY, "the preset drives a visible browser: run under Xvfb");
    const project = tempDir("velmo-preset-");
    const client = new Client({ name: "velmo-test", version: "1.0.0" });
    await client.connect(
      new StdioClientTransport({ command: COMMAND, args: ARGS, cwd: project, stderr: "inherit" }),
    );
    try {
      const tools = (await client.listTools()).tools.map((t) => t.name);
      for (const name of ["browser_navigate", "browser_snapshot", "browser_click"])
        assert.ok(tools.includes(name), `${name} missing from ${tools.join(", ")}`);
      const result = await client.callTool({ name: "browser_navigate", arguments: { url } });
      const text = result.content.map((c) => c.text ?? "").join("\n");
      assert.equal(result.isError ?? false, false, text);
      assert.match(text, /Page Title: Prévia local/);
      assert.ok(text.includes(`Page URL: ${url}`), text);
    } finally {
      await client.close();
    }
  },
);
