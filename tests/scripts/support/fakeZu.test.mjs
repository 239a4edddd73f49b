// @ts-check
// The stand-in agent itself, with a small extension of its own: what it hands the extension and
// what it keeps of a session across a restart.
import assert from "node:assert/strict";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import path from "node:path";

import { FakeAgent } from "./fakeZu.mjs";
import { tempDir, writeFiles } from "./folders.mjs";

// Counts its loads in the session, offers an "exec" tool, blocks the native tool "bash" and asks
// for one more turn while messages are not pending.
const EXTENSION = `
export default function (zu) {
  const z = zu.zod;
  zu.on("session_start", (_event, ctx) => {
    const loads = ctx.sessionManager.getBranch().filter((e) => e.customType === "loads").length;
    zu.appendEntry("loads", { n: loads + 1 });
    ctx.ui.notify("carregada " + (loads + 1), "info");
  });
  zu.registerCommand("eco", { description: "eco", handler: (args, ctx) => ctx.ui.notify("eco:" + args, "warning") });
  zu.registerTool({
    name: "escrever",
    label: "Escrever",
    description: "escreve",
    parameters: z.object({ texto: z.string().min(1).max(5) }),
    approval: "exec",
    formatApprovalDetails: (params) => "escrever " + params.texto,
    execute: (_id, params) => {
      zu.sendUserMessage(params.texto);
      return { content: [{ type: "text", text: "ok" }], isError: false };
    },
  });
  zu.on("tool_call", (event) => (event.toolName === "bash" ? { block: true, reason: "não" } : undefined));
  zu.on("session_stop", (event, ctx) =>
    ctx.hasPendingMessages() || event.signal.aborted ? undefined : { continue: true, additionalContext: "mais" },
  );
}
`;

test("the stand-in agent hands the interface over and keeps the session across a restart", async () => {
  const folder = tempDir();
  writeFiles(folder, { "extension.mjs": EXTENSION });
  const moduleUrl = pathToFileURL(path.join(folder, "extension.mjs")).href;
  /** @type {string[]} */
  const heard = [];
  const agent = await FakeAgent.start({
    cwd: folder,
    moduleUrl,
    listeners: {
      notice: (notice) => heard.push(`notice ${notice.level} ${notice.text}`),
      userMessage: (text) => heard.push(`message ${text}`),
      entry: (entry) => heard.push(`entry ${entry.customType}`),
    },
    approve: (_tool, details) => (details.endsWith("nao") ? "Recusado pelo usuário." : true),
  });
  assert.deepEqual(agent.entries[0], { type: "session", cwd: folder });
  assert.deepEqual(agent.messages(), [["info", "carregada 1"]]);

  await agent.runCommand("/eco  a b ");
  assert.deepEqual(agent.messages().at(-1), ["warning", "eco:a b "]);

  const refused = await agent.callTool("escrever", { texto: "longo demais" });
  assert.equal(refused.isError, true, "arguments are checked by zod before the tool runs");
  assert.deepEqual(agent.approvals, []);
  assert.deepEqual(await agent.callTool("escrever", { texto: "oi" }), {
    content: [{ type: "text", text: "ok" }],
    isError: false,
  });
  assert.deepEqual(await agent.callTool("escrever", { texto: "nao" }), {
    content: [{ type: "text", text: "Recusado pelo usuário." }],
    isError: true,
  });
  assert.deepEqual(agent.approvals, [
    { tool: "escrever", details: "escrever oi" },
    { tool: "escrever", details: "escrever nao" },
  ]);
  assert.deepEqual(agent.userMessages, ["oi"], "a refused call does not run");

  assert.deepEqual(await agent.nativeToolCall("bash", {}), { block: true, reason: "não" });
  assert.equal(await agent.nativeToolCall("read", {}), null);

  assert.equal(await agent.endTurn(), "mais");
  assert.equal(await agent.endTurn({ aborted: true }), null);
  agent.pendingMessages = 1;
  assert.equal(await agent.endTurn(), null);

  const restarted = await agent.restart();
  assert.equal(restarted.entries, agent.entries, "a restart continues the same session");
  assert.deepEqual(restarted.messages(), [["info", "carregada 2"]]);
  assert.deepEqual(restarted.customData("loads"), [{ n: 1 }, { n: 2 }]);
  assert.deepEqual(heard, [
    "entry loads",
    "notice info carregada 1",
    "notice warning eco:a b ",
    "message oi",
    "entry loads",
    "notice info carregada 2",
  ]);
});
