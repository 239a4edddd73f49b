// The session view in WebKitGTK against the test server's fake host, which
// plays a small agent: the page connects by itself, reads the session, and a
// prompt typed in the composer gets a streamed answer.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/session.test.mjs
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { waitFor, WebDriver } from "../../tests/e2e/webdriver.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");
const MINIBROWSER = process.env.VELMO_MINIBROWSER || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const ENTER = "\uE007";

// A catalogue with one project and one session, and an agent that answers the
// controller's reads and streams one answer per prompt.
function playAgent(server) {
  const generation = 7;
  const history = [];
  const frame = (f) => server.emit("ruvo://frame", { ...f, runtimeGeneration: generation });
  const respond = (f, data) => frame({ type: "response", id: f.id, command: f.type, success: true, data });
  const project = {
    id: "p1",
    name: "demo",
    folderPath: "/tmp/demo",
    folderAvailable: true,
    createdAt: 1,
    updatedAt: 1,
    lastOpenedAt: 1,
    sessions: [{ id: "s1", projectId: "p1", title: "Nova sessão", createdAt: 1, updatedAt: 1, lastOpenedAt: 1 }],
  };
  server.handle("probe_ruvo", () => ({ available: true, binary: "/usr/bin/ruvo", version: "ruvo/9.9.9", currentDir: "/tmp/demo", error: null }));
  server.handle("sync_all_ruvo_sessions", () => ({}));
  server.handle("list_catalog", () => ({ projects: [project], projectCount: 1, sessionCount: 1 }));
  server.handle("load_session_messages", () => []);
  server.handle("mark_session_opened", () => null);
  server.handle("save_session_messages", () => null);
  server.handle("save_session_runtime", () => null);
  server.handle("start_ruvo_session", () => {
    setTimeout(() => {
      server.emit("ruvo://status", { status: "ready", message: null, runtimeGeneration: generation });
      frame({ type: "ready" });
    }, 50);
    return generation;
  });
  server.handle("write_ruvo_frame", ({ frame: f }) => {
    setTimeout(() => {
      switch (f.type) {
        case "get_state":
          return respond(f, { sessionId: "agent-1", sessionFile: "/tmp/demo/a.jsonl", isStreaming: false });
        case "get_messages":
          return respond(f, { messages: history });
        case "get_branch_messages":
          return respond(f, { messages: [] });
        case "get_subagents":
          return respond(f, { subagents: [] });
        case "set_subagent_subscription":
          return respond(f, { level: "progress" });
        case "prompt": {
          respond(f, null);
          const answer = `Eco: ${f.message}`;
          history.push({ role: "user", content: f.message }, { role: "assistant", content: [{ type: "text", text: answer }] });
          frame({ type: "turn_start" });
          frame({ type: "message_start", message: { role: "assistant", content: [{ type: "text", text: "Eco" }] } });
          frame({ type: "message_update", message: { role: "assistant", content: [{ type: "text", text: answer }] } });
          frame({ type: "message_end", message: { role: "assistant", content: [{ type: "text", text: answer }] } });
          frame({ type: "turn_end" });
          frame({ type: "agent_end" });
          return undefined;
        }
        default:
          return undefined;
      }
    }, 5);
    return null;
  });
}

describe("session view in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let server;

  before(async () => {
    assert.ok(existsSync(join(WEB, "index.html")), `no build in ${WEB}: run npm run build in frontend/`);
    wd = await WebDriver.start({ binary: MINIBROWSER, env: { NO_AT_BRIDGE: "1", WEBKIT_DISABLE_DMABUF_RENDERER: "1" } });
    await wd.setWindowRect({ width: 1440, height: 900 });
  });

  after(async () => {
    await wd?.quit();
    await server?.close();
  });

  test("connects by itself, reads the session and shows a prompt's streamed answer", async () => {
    server = await startTestServer({ webDir: WEB, mode: "desktop" });
    playAgent(server);
    await wd.navigate(server.url + "/");
    await waitFor(() => wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`), "the session to be ready");
    assert.equal(
      await wd.execute(`return document.querySelector(".conversation__status").textContent;`),
      "Ruvo conectado. A sessão está pronta para receber instruções.",
    );
    const starts = server.calls.filter((c) => c.command === "start_ruvo_session");
    assert.equal(starts.length, 1);
    assert.equal(starts[0].args.request.cwd, "/tmp/demo");

    const input = await wd.find(".composer__input");
    await wd.type(input, "olá agente" + ENTER);
    const shown = await waitFor(
      () =>
        wd.execute(`const m = [...document.querySelectorAll(".message")].map((e) => [e.dataset.role, e.textContent]);
                    return m.length === 2 && m[1][1] === "Eco: olá agente" ? m : null;`),
      "the streamed answer",
    );
    assert.deepEqual(shown, [
      ["user", "olá agente"],
      ["assistant", "Eco: olá agente"],
    ]);
    const prompt = server.calls.find((c) => c.command === "write_ruvo_frame" && c.args.frame.type === "prompt");
    assert.deepEqual(
      { ...prompt.args.frame, id: undefined },
      { type: "prompt", message: "olá agente", images: [], streamingBehavior: "followUp", id: undefined },
    );
    assert.equal(prompt.args.runtimeGeneration, 7);
    await waitFor(
      () => server.calls.some((c) => c.command === "save_session_messages" && c.args.request.messages.length === 2),
      "the conversation to be saved",
    );
  });
});
