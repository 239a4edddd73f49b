// The real velmo window with a conversational stand-in agent (RUVO_BINARY) and a private data
// folder, driven through WebKitWebDriver: the app connects by itself to the default project's
// session, a prompt gets the agent's streamed answer, and after a restart the conversation is
// still there; reloads leave only the newest page's agent running. Needs a build with
// -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const ENTER = "\uE007";

const shownMessages = (wd) =>
  wd.execute(`return [...document.querySelectorAll(".message")].map((e) => [e.dataset.role, e.textContent]);`);
const conversationStatus = (wd) =>
  wd.execute(`const c = document.querySelector(".conversation");
              return c ? [c.dataset.status, document.querySelector(".conversation__status").textContent] : null;`).catch(() => null);

// Pids of the stand-in agents in RPC mode that work in this sandbox, read from /proc.
function agentsIn(root) {
  const pids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let args;
    try {
      args = readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0");
      // A zombie has been stopped already.
      if (/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${name}/stat`, "utf8"))) continue;
    } catch {
      continue; // ended meanwhile
    }
    if (args.some((a) => a.endsWith("chat-agent.mjs")) && args.includes("rpc-ui") && args.some((a) => a.startsWith(root))) {
      pids.push(Number(name));
    }
  }
  return pids;
}

describe("session view in the real window", { timeout: 300_000 }, () => {
  let wd;
  let sandbox;
  let env;

  before(() => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-session-");
    env = chatAgentEnv(sandbox);
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  async function launch() {
    wd = await WebDriver.start({ binary: BINARY, env });
    await waitUntilConnected();
  }

  async function waitUntilConnected() {
    await wd.waitForApp();
    let last = null;
    const ready = await waitFor(async () => {
      last = await conversationStatus(wd);
      return last && last[0] === "pronto" ? last : null;
    }, "the session to be ready").catch((err) => {
      throw new Error(`${err.message}; the view shows ${JSON.stringify(last)}`);
    });
    assert.equal(ready[1], "Ruvo conectado. A sessão está pronta para receber instruções.");
  }

  test("connects to the default project's session, streams an answer and keeps it across a restart", async () => {
    await launch();
    const listing = await wd.invoke("list_catalog", { request: {} });
    assert.equal(listing.ok, true, listing.message);
    assert.equal(listing.value.projects.length, 1);
    const project = listing.value.projects[0];
    assert.equal(project.folderPath, join(sandbox.data, "Workspace"));
    assert.equal(project.sessions.length, 1);
    const sessionId = project.sessions[0].id;

    await wd.type(await wd.find(".composer__input"), "olá agente" + ENTER);
    const expected = [
      ["user", "olá agente"],
      ["assistant", "Eco: olá agente"],
    ];
    await waitFor(async () => JSON.stringify(await shownMessages(wd)) === JSON.stringify(expected), "the streamed answer");
    // The conversation and the agent's identity reach the catalogue.
    await waitFor(async () => {
      const stored = await wd.invoke("load_session_messages", { sessionId });
      return stored.ok && stored.value.length === 2;
    }, "the conversation to be saved");
    const saved = (await wd.invoke("list_catalog", { request: {} })).value.projects[0].sessions[0];
    assert.ok(saved.ruvoSessionFile && saved.ruvoSessionFile.startsWith(join(sandbox.root, "agent-sessions")), saved.ruvoSessionFile);

    await wd.quit();
    wd = null;
    await launch();
    assert.deepEqual(await shownMessages(wd), expected);
    const again = (await wd.invoke("list_catalog", { request: {} })).value;
    assert.deepEqual(
      again.projects.flatMap((p) => p.sessions.map((s) => s.id)),
      [sessionId],
    );
  });

  test("every reload stops the previous page's agent; closing the window stops the last", async () => {
    if (!wd) await launch();
    const before = agentsIn(sandbox.root);
    assert.equal(before.length, 1, JSON.stringify(before));
    for (let i = 0; i < 10; i++) {
      await wd.execute("window.__oldPage = true; location.reload();");
      await waitFor(() => wd.execute("return window.__oldPage !== true;").catch(() => false), "the new page");
      // The new page connects its own agent by itself.
      await waitUntilConnected();
    }
    const alive = await waitFor(() => {
      const pids = agentsIn(sandbox.root);
      return pids.length === 1 ? pids : null;
    }, "a single agent to be left").catch(() => agentsIn(sandbox.root));
    assert.equal(alive.length, 1, `agents alive: ${JSON.stringify(alive)}`);
    assert.ok(!before.includes(alive[0]), "the first page's agent is still the one running");

    await wd.quit();
    wd = null;
    const left = await waitFor(() => (agentsIn(sandbox.root).length === 0 ? [] : null), "every agent to end").catch(() => agentsIn(sandbox.root));
    assert.deepEqual(left, []);
  });
});
