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

  test("a run with three steps reads in run order, keeps its clock and says it is running", async () => {
    if (!wd) await launch();
    const look = () =>
      wd.execute(`const act = document.querySelector(".act");
        const trace = act?.querySelector("ol.act-trace");
        return {
          status: document.querySelector(".conversation__status")?.textContent,
          headline: act?.querySelector(".act-headline")?.textContent ?? null,
          total: act?.querySelector(".act-total")?.textContent ?? null,
          start: trace ? [trace.reversed, trace.start] : null,
          steps: [...(act?.querySelectorAll(".act-step") ?? [])].map((li) =>
            [...li.querySelectorAll("button > span")].map((e) => [e.className, e.textContent])),
          columns: [...(act?.querySelectorAll(".act-step button > span") ?? [])].slice(0, 3)
            .map((e) => Math.round(e.getBoundingClientRect().left)),
        };`);
    // The run's card lives in the right-hand panel.
    if ((await wd.execute(`return document.querySelector(".top-bar__panel")?.getAttribute("aria-pressed");`)) === "false") {
      await wd.click(await wd.find(".top-bar__panel"));
      await waitFor(() => wd.execute(`return document.querySelector(".activity-view") !== null;`), "the activity panel");
    }
    await wd.type(await wd.find(".composer__input"), "três passos" + ENTER);
    let seen = null;
    const working = await waitFor(async () => {
      seen = await look();
      return seen.headline === "Velmo está trabalhando" ? seen : null;
    }, "the first step to show").catch(async (err) => {
      if (process.env.VELMO_SCREENSHOTS) await wd.screenshot(join(process.env.VELMO_SCREENSHOTS, "run-failed.png"));
      throw new Error(`${err.message}; the page shows ${JSON.stringify(seen)}`);
    });
    assert.equal(working.status, "Velmo está trabalhando");
    if (process.env.VELMO_SCREENSHOTS) await wd.screenshot(join(process.env.VELMO_SCREENSHOTS, "run-step.png"));
    // Once the three tools are done the answer streams; the status line and the clock go on.
    const streaming = await waitFor(async () => {
      const v = await look();
      return v.steps.length === 3 && v.headline === "Velmo está gerando uma resposta" ? v : null;
    }, "the answer to stream after the three steps");
    assert.equal(streaming.status, "Velmo está gerando uma resposta");
    assert.deepEqual(streaming.start, [true, 3]);
    assert.deepEqual(
      streaming.steps.map((parts) => parts.map(([cls, text]) => (cls === "act-state" ? text.split(" · ")[0] : text))),
      [
        ["Executando comando", "npm test", "concluído"],
        ["Pesquisando no projeto", "soma", "concluído"],
        ["Lendo arquivos", "src/soma.js", "concluído"],
      ],
    );
    // Label, path and state sit apart, left to right.
    assert.ok(streaming.columns[0] < streaming.columns[1] && streaming.columns[1] < streaming.columns[2], JSON.stringify(streaming.columns));
    if (process.env.VELMO_SCREENSHOTS) await wd.screenshot(join(process.env.VELMO_SCREENSHOTS, "run-streaming.png"));
    const seconds = (total) => Number(/^(\d+)s$/.exec(total ?? "")?.[1] ?? -1);
    const later = await waitFor(async () => {
      const v = await look();
      return seconds(v.total) > seconds(streaming.total) && v.headline === "Velmo está gerando uma resposta" ? v : null;
    }, "the run's clock to move on while the answer streams");
    assert.ok(seconds(later.total) > 0, later.total);
    const done = await waitFor(async () => {
      const v = await look();
      return v.headline === "Execução concluída" ? v : null;
    }, "the run to end");
    // The finished run's total covers the answer too: it never drops below what was shown.
    assert.ok(seconds(done.total) >= seconds(later.total), `${done.total} after ${later.total}`);
    assert.equal(done.status, "Ruvo conectado. A sessão está pronta para receber instruções.");
    if (process.env.VELMO_SCREENSHOTS) await wd.screenshot(join(process.env.VELMO_SCREENSHOTS, "run-done.png"));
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
