// The real velmo window with a conversational stand-in agent (RUVO_BINARY) and a private data
// folder, driven through WebKitWebDriver: the app connects by itself to the default project's
// session, a prompt gets the agent's streamed answer, and after a restart the conversation is
// still there; reloads leave only the newest page's agent running. Needs a build with
// -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const SQLITE3 = process.env.VELMO_SQLITE3 || "sqlite3";
const ENTER = "\uE007";
const SHOTS = process.env.VELMO_SCREENSHOTS;

const shownMessages = (wd) =>
  wd.execute(
    `return [...document.querySelectorAll(".message")].map((e) => [e.dataset.role, e.textContent]);`,
  );
const conversationStatus = (wd) =>
  wd
    .execute(
      `const c = document.querySelector(".conversation");
              return c ? [c.dataset.status, document.querySelector(".conversation__status").textContent] : null;`,
    )
    .catch(() => null);

// Rows read straight from the catalogue file, as JSON objects.
function queryCatalogue(sandbox, sql) {
  const out = execFileSync(
    SQLITE3,
    ["-json", "-readonly", "-cmd", ".timeout 10000", join(sandbox.data, "workspace.sqlite3"), sql],
    { encoding: "utf8" },
  );
  return out.trim() === "" ? [] : JSON.parse(out);
}
const quoted = (text) => `'${text.replaceAll("'", "''")}'`;
const sessionRow = (sandbox, id) =>
  queryCatalogue(
    sandbox,
    `SELECT id, title, ruvo_session_id, ruvo_session_file, forked_from_id FROM sessions WHERE id = ${quoted(id)}`,
  )[0];
const messageRows = (sandbox, id) =>
  queryCatalogue(
    sandbox,
    `SELECT ordinal, payload FROM messages WHERE session_id = ${quoted(id)} ORDER BY ordinal`,
  );
const clickText = (wd, css, label) =>
  wd.execute(
    `const [css, label] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === label || e.getAttribute("aria-label") === label);
     if (!el || el.disabled) return false; el.click(); return true;`,
    css,
    label,
  );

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
    if (
      args.some((a) => a.endsWith("chat-agent.mjs")) &&
      args.includes("rpc-ui") &&
      args.some((a) => a.startsWith(root))
    ) {
      pids.push(Number(name));
    }
  }
  return pids;
}

describe("session view in the real window", { timeout: 840_000 }, () => {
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
    await waitFor(
      async () => JSON.stringify(await shownMessages(wd)) === JSON.stringify(expected),
      "the streamed answer",
    );
    // The conversation and the agent's identity reach the catalogue.
    await waitFor(async () => {
      const stored = await wd.invoke("load_session_messages", { sessionId });
      return stored.ok && stored.value.length === 2;
    }, "the conversation to be saved");
    const saved = (await wd.invoke("list_catalog", { request: {} })).value.projects[0].sessions[0];
    assert.ok(
      saved.ruvoSessionFile &&
        saved.ruvoSessionFile.startsWith(join(sandbox.root, "agent-sessions")),
      saved.ruvoSessionFile,
    );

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
    if (
      (await wd.execute(
        `return document.querySelector(".top-bar__panel")?.getAttribute("aria-pressed");`,
      )) === "false"
    ) {
      await wd.click(await wd.find(".top-bar__panel"));
      await waitFor(
        () => wd.execute(`return document.querySelector(".activity-view") !== null;`),
        "the activity panel",
      );
    }
    await wd.type(await wd.find(".composer__input"), "três passos" + ENTER);
    let seen = null;
    const working = await waitFor(async () => {
      seen = await look();
      return seen.headline === "Velmo está trabalhando" ? seen : null;
    }, "the first step to show").catch(async (err) => {
      if (process.env.VELMO_SCREENSHOTS)
        await wd.screenshot(join(process.env.VELMO_SCREENSHOTS, "run-failed.png"));
      throw new Error(`${err.message}; the page shows ${JSON.stringify(seen)}`);
    });
    assert.equal(working.status, "Velmo está trabalhando");
    if (process.env.VELMO_SCREENSHOTS)
      await wd.screenshot(join(process.env.VELMO_SCREENSHOTS, "run-step.png"));
    // Once the three tools are done the answer streams; the status line and the clock go on.
    const streaming = await waitFor(async () => {
      const v = await look();
      return v.steps.length === 3 && v.headline === "Velmo está gerando uma resposta" ? v : null;
    }, "the answer to stream after the three steps");
    assert.equal(streaming.status, "Velmo está gerando uma resposta");
    assert.deepEqual(streaming.start, [true, 3]);
    assert.deepEqual(
      streaming.steps.map((parts) =>
        parts.map(([cls, text]) => (cls === "act-state" ? text.split(" · ")[0] : text)),
      ),
      [
        ["Executando comando", "npm test", "concluído"],
        ["Pesquisando no projeto", "soma", "concluído"],
        ["Lendo arquivos", "src/soma.js", "concluído"],
      ],
    );
    // Label, path and state sit apart, left to right.
    assert.ok(
      streaming.columns[0] < streaming.columns[1] && streaming.columns[1] < streaming.columns[2],
      JSON.stringify(streaming.columns),
    );
    if (process.env.VELMO_SCREENSHOTS)
      await wd.screenshot(join(process.env.VELMO_SCREENSHOTS, "run-streaming.png"));
    const seconds = (total) => Number(/^(\d+)s$/.exec(total ?? "")?.[1] ?? -1);
    const later = await waitFor(async () => {
      const v = await look();
      return seconds(v.total) > seconds(streaming.total) &&
        v.headline === "Velmo está gerando uma resposta"
        ? v
        : null;
    }, "the run's clock to move on while the answer streams");
    assert.ok(seconds(later.total) > 0, later.total);
    const done = await waitFor(async () => {
      const v = await look();
      return v.headline === "Execução concluída" ? v : null;
    }, "the run to end");
    // The finished run's total covers the answer too: it never drops below what was shown.
    assert.ok(seconds(done.total) >= seconds(later.total), `${done.total} after ${later.total}`);
    assert.equal(done.status, "Ruvo conectado. A sessão está pronta para receber instruções.");
    if (process.env.VELMO_SCREENSHOTS)
      await wd.screenshot(join(process.env.VELMO_SCREENSHOTS, "run-done.png"));
  });

  test("duplicate and fork each make their own row and agent file and leave the source as it was", async () => {
    if (!wd) await launch();
    const catalogue = async () =>
      (await wd.invoke("list_catalog", { request: {} })).value.projects[0].sessions;
    const [source] = await catalogue();
    // The conversation reaches the catalogue a moment after the run: start from what it settles on.
    let before = null;
    await waitFor(async () => {
      const now = {
        row: sessionRow(sandbox, source.id),
        messages: messageRows(sandbox, source.id),
      };
      const settled =
        before !== null &&
        JSON.stringify(now) === JSON.stringify(before) &&
        now.messages.at(-1)?.payload.includes("depois das três etapas");
      before = now;
      await new Promise((resolve) => setTimeout(resolve, 500));
      return settled;
    }, "the conversation to be saved");
    assert.ok(before.messages.length >= 4, `the source holds ${before.messages.length} messages`);
    assert.ok(before.row.ruvo_session_file);

    const copyWith = async (label, suffix) => {
      await waitFor(
        () => clickText(wd, ".session-row button", `Ações da sessão ${source.title}`),
        "the session menu",
      );
      await waitFor(() => clickText(wd, "button", label), `"${label}" in the menu`);
      const copy = await waitFor(async () => {
        const found = (await catalogue()).find((s) => s.title === source.title + suffix);
        return found && found.ruvoSessionFile ? found : null;
      }, `the copy made by "${label}"`);
      await waitFor(
        async () => (await conversationStatus(wd))?.[0] === "pronto",
        "the copy to connect",
      );
      return copy;
    };
    const sourceIsIntact = () => {
      assert.deepEqual(sessionRow(sandbox, source.id), before.row);
      assert.deepEqual(messageRows(sandbox, source.id), before.messages);
    };

    const duplicate = await copyWith("Duplicar sessão", " — cópia");
    sourceIsIntact();
    const duplicateRow = sessionRow(sandbox, duplicate.id);
    assert.notEqual(duplicateRow.ruvo_session_file, before.row.ruvo_session_file);
    assert.ok(existsSync(duplicateRow.ruvo_session_file), duplicateRow.ruvo_session_file);
    assert.equal(duplicateRow.forked_from_id, null);
    assert.deepEqual(
      messageRows(sandbox, duplicate.id).map((m) => m.payload),
      before.messages.map((m) => m.payload),
    );

    // Back to the source, then fork it.
    await waitFor(
      () =>
        wd.execute(
          `const row = [...document.querySelectorAll(".session-row__main")].find((e) => e.querySelector(".session-row__title")?.textContent.trim() === arguments[0]);
           if (!row) return false; row.click(); return true;`,
          source.title,
        ),
      "the source row",
    );
    await waitFor(async () => {
      const shown = await wd.execute(
        `return document.querySelector(".session-row.is-active .session-row__title")?.textContent ?? "";`,
      );
      return (
        shown.includes(source.title) &&
        !shown.includes("—") &&
        (await conversationStatus(wd))?.[0] === "pronto"
      );
    }, "the source to connect again");
    const fork = await copyWith("Fork com linhagem", " — fork");
    sourceIsIntact();
    const forkRow = sessionRow(sandbox, fork.id);
    assert.equal(forkRow.forked_from_id, source.id);
    assert.ok(
      ![before.row.ruvo_session_file, duplicateRow.ruvo_session_file].includes(
        forkRow.ruvo_session_file,
      ),
      forkRow.ruvo_session_file,
    );
    assert.deepEqual(
      messageRows(sandbox, fork.id).map((m) => m.payload),
      before.messages.map((m) => m.payload),
    );
  });

  test("a 2.2 MB paste is refused before sending: the draft stays, nothing is saved, the session stays usable", async () => {
    if (!wd) await launch();
    await waitFor(
      async () => (await conversationStatus(wd))?.[0] === "pronto",
      "the session to be ready",
    );
    const storedBefore = queryCatalogue(sandbox, "SELECT count(*) AS n FROM messages")[0].n;
    const shownBefore = (await shownMessages(wd)).length;
    // Pasted text reaches the composer as one input event.
    const size = await wd.execute(`const input = document.querySelector(".composer__input");
      input.focus();
      input.value = "colado ".repeat(320_000);
      input.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertFromPaste" }));
      return input.value.length;`);
    assert.ok(size > 2_200_000, String(size));
    await wd.type(await wd.find(".composer__input"), ENTER);
    const refusal =
      "O prompt com os anexos passa do limite de 1 MiB por mensagem ao Ruvo e não foi enviado. Reduza o texto ou os anexos.";
    await waitFor(
      () => wd.execute(`return document.body.textContent.includes(arguments[0]);`, refusal),
      "the refusal",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".composer__input").value.length;`),
      size,
    );
    assert.equal((await shownMessages(wd)).length, shownBefore);
    assert.equal((await conversationStatus(wd))?.[0], "pronto");
    if (SHOTS) await wd.screenshot(join(SHOTS, "prompt-too-large.png"));
    // Still usable: a normal prompt goes through and is saved; the refused one never is.
    await wd.execute(`const input = document.querySelector(".composer__input");
      input.value = ""; input.dispatchEvent(new InputEvent("input", { bubbles: true }));`);
    await wd.type(await wd.find(".composer__input"), "depois do limite" + ENTER);
    await waitFor(
      async () =>
        (await shownMessages(wd)).some(
          ([role, text]) => role === "assistant" && text === "Eco: depois do limite",
        ),
      "the next answer",
    );
    await waitFor(
      () => queryCatalogue(sandbox, "SELECT count(*) AS n FROM messages")[0].n === storedBefore + 2,
      "the next exchange to be saved",
    );
    assert.equal(
      queryCatalogue(
        sandbox,
        "SELECT count(*) AS n FROM messages WHERE length(payload) > 1000000",
      )[0].n,
      0,
    );
  });

  test("after a restart the first screen never claims an empty library or a missing agent", async () => {
    await wd.quit();
    wd = await WebDriver.start({ binary: BINARY, env });
    const falseTexts = ["Nenhum projeto", "Adicione uma pasta para começar.", "Ruvo não detectado"];
    // Read the page every 100 ms over its first 3 s (its own clock: WebDriver answers once the
    // document exists, before the first listing and the agent probe have answered); a loaded
    // machine answers less often, so the reading goes on until it has a few reads.
    let reads = 0;
    for (let shot = 0; ; shot++) {
      const seen = await wd
        .execute(`return [performance.now(), document.body?.innerText ?? ""];`)
        .catch(() => null);
      if (seen !== null) {
        const [at, text] = seen;
        if (at > 3000 && reads >= 3) break;
        reads++;
        for (const wrong of falseTexts)
          assert.ok(!text.includes(wrong), `"${wrong}" shown ${Math.round(at)} ms into the page`);
      }
      if (SHOTS && shot % 5 === 0)
        await wd.screenshot(join(SHOTS, `first-screen-${shot}.png`)).catch(() => {});
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await waitUntilConnected();
  });

  test("every reload stops the previous page's agent; closing the window stops the last", async () => {
    if (!wd) await launch();
    const before = agentsIn(sandbox.root);
    assert.equal(before.length, 1, JSON.stringify(before));
    for (let i = 0; i < 10; i++) {
      await wd.execute("window.__oldPage = true; location.reload();");
      await waitFor(
        () => wd.execute("return window.__oldPage !== true;").catch(() => false),
        "the new page",
      );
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
    const left = await waitFor(
      () => (agentsIn(sandbox.root).length === 0 ? [] : null),
      "every agent to end",
    ).catch(() => agentsIn(sandbox.root));
    assert.deepEqual(left, []);
  });
});
