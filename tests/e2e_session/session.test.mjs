// The real velmo window with a conversational stand-in agent (RUVO_BINARY) and a private data
// folder, driven through WebKitWebDriver: the app connects by itself to the default project's
// session, a prompt gets the agent's streamed answer, and after a restart the conversation is
// still there. Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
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
});
