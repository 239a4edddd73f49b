// The first start on a long history with the agent, in the real window: ten thousand of the
// agent's session files wait in the home folder and the stand-in agent (chat-agent.mjs) takes
// 300 ms to answer its version. The session connects by itself once the first synchronisation
// has ended, and so does every page after a reload; the retry button never shows, nor a
// failure. Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const SESSION_FILES = 10_000;
const FOLDERS = 20;
const RETRY = "Tentar conexão novamente";
const READY = "Ruvo conectado. A sessão está pronta para receber instruções.";

// The conversation area's status and text, and whether the retry button is on the page.
const view = (wd) =>
  wd
    .execute(
      `const c = document.querySelector(".conversation");
       return {
         status: c ? c.dataset.status : null,
         text: document.querySelector(".conversation__status")?.textContent ?? null,
         retry: [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === arguments[0]),
       };`,
      RETRY,
    )
    .catch(() => null);

// The agent's session files as it keeps them: one folder per working folder, each file a
// session header and a short exchange.
function writeAgentHistory(home, root) {
  const sessions = join(home, ".ruvo", "agent", "sessions");
  for (let f = 0; f < FOLDERS; f++) {
    const cwd = join(root, "projetos", `app-${f}`);
    mkdirSync(cwd, { recursive: true });
    const folder = join(sessions, `--${cwd.slice(1).replaceAll("/", "-")}--`);
    mkdirSync(folder, { recursive: true });
    for (let i = f; i < SESSION_FILES; i += FOLDERS) {
      const id = `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
      const stamp = Date.UTC(2025, 0, 1) + i * 60_000;
      const lines = [
        { type: "session", id, cwd, timestamp: new Date(stamp).toISOString() },
        { type: "message", message: { role: "user", content: `pergunta ${i}` } },
        {
          type: "message",
          message: { role: "assistant", content: [{ type: "text", text: `resposta ${i}` }] },
        },
      ];
      writeFileSync(
        join(folder, `${id}.jsonl`),
        lines.map((l) => JSON.stringify(l)).join("\n") + "\n",
      );
    }
  }
}

describe("first start on a long history in the real window", { timeout: 1_700_000 }, () => {
  let wd;
  let sandbox;

  before(() => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-first-start-");
    writeAgentHistory(sandbox.root, sandbox.root);
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  // Waits for the page to connect by itself, failing as soon as the retry button or a failure
  // shows instead.
  async function connectsByItself(what, limitMs) {
    await wd.waitForApp();
    let last = null;
    await waitFor(
      async () => {
        last = await view(wd);
        if (!last) return false;
        assert.equal(
          last.retry,
          false,
          `${what}: the retry button showed (${JSON.stringify(last)})`,
        );
        assert.notEqual(last.status, "erro", `${what}: ${JSON.stringify(last)}`);
        return last.status === "pronto";
      },
      `${what} to connect by itself`,
      limitMs,
    ).catch(async (err) => {
      const page = await wd
        .execute("return document.body.innerText.slice(0, 600);")
        .catch(() => "");
      throw new Error(`${err.message}; the view shows ${JSON.stringify(last)}; the page: ${page}`);
    });
    assert.equal(last.text, READY);
  }

  test("the session connects once the first synchronisation ends, and again after every reload", async () => {
    const env = { ...chatAgentEnv(sandbox), CHAT_AGENT_VERSION_DELAY_MS: "300" };
    wd = await WebDriver.start({ binary: BINARY, env });
    await connectsByItself("the first start", 120_000);

    // The history came in with the synchronisation the connection waited for.
    const listing = await wd.invoke("list_catalog", { request: {} });
    assert.equal(listing.ok, true, listing.message);
    const sessions = listing.value.projects.reduce((n, p) => n + p.sessions.length, 0);
    assert.ok(sessions >= SESSION_FILES, `${sessions} sessions listed`);

    for (let i = 0; i < 8; i++) {
      await wd.execute("window.__oldPage = true; location.reload();");
      await waitFor(
        () => wd.execute("return window.__oldPage !== true;").catch(() => false),
        "the new page",
      );
      await connectsByItself(`reload ${i + 1}`, 120_000);
    }
  });
});
