// What the real window shows of goals and subagents as the user moves between sessions: a goal
// is shown only with the session whose agent runs it (a new session, a neighbour and another
// project's session show none and send plain prompts), a goal start the agent does not answer
// is told, and subagent frames reach the "Agentes delegados" card before the list's re-read
// answers. The stand-in agent (chat-agent.mjs) hosts the real goal extension where a test gives
// it a script. VELMO_BINARY names the executable (a test-hooks build).
import assert from "node:assert/strict";
import {
  appendFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  renameSync,
  unlinkSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const SHOTS = process.env.VELMO_SCREENSHOTS;
const ENTER = "\uE007";
let wd;
let sandbox;

after(async () => {
  if (wd) await wd.quit();
  if (sandbox) sandbox.cleanup();
});

const clickText = (css, label) =>
  wd.execute(
    `const [css, label] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === label || e.getAttribute("aria-label") === label);
     if (!el || el.disabled) return false; el.click(); return true;`,
    css,
    label,
  );
const status = () =>
  wd.execute(`return document.querySelector(".conversation")?.dataset.status ?? null;`);
// Connected, and the session fully opened (the composer no longer says it is connecting).
const settled = async () =>
  ["pronto", "executando"].includes(await status()) &&
  (await wd.execute(
    `return document.querySelector(".composer__input")?.getAttribute("placeholder");`,
  )) !== "Conectando ao Ruvo…";
const cardSummary = () =>
  wd.execute(`return document.querySelector(".goal-card__summary")?.textContent ?? null;`);
const activeTitle = () =>
  wd.execute(
    `return document.querySelector(".session-row.is-active .session-row__title")?.textContent ?? "";`,
  );
const shot = async (name) => {
  if (SHOTS) await wd.screenshot(join(SHOTS, name));
};
/** Every frame the stand-in agents read, in order. */
const framesRead = (log) =>
  readFileSync(log, "utf8")
    .split("\n")
    .filter((l) => l !== "")
    .map((l) => JSON.parse(l));

/** Starts the window with `env`, waits for the session and opens the right-hand panel. */
async function openWindow(env) {
  wd = await WebDriver.start({ binary: BINARY, env });
  await wd.waitForApp();
  await wd.setWindowRect({ width: 1600, height: 1000 });
  await waitFor(async () => (await status()) === "pronto", "the session to be ready");
  if (!(await wd.execute(`return document.querySelector(".goal-card") !== null;`)))
    await clickText("button", "Painel lateral");
  await waitFor(
    () => wd.execute(`return document.querySelector(".goal-card") !== null;`),
    "the right-hand panel",
  );
}

/** What a session without a goal shows: no goal anywhere, plain prompts. */
async function assertNoGoal(where) {
  const seen = await wd.execute(
    `return {
       summary: document.querySelector(".goal-card__summary")?.textContent ?? null,
       statusBar: document.querySelector(".status-bar__goal")?.textContent ?? null,
       stop: [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Parar objetivo"),
       placeholder: document.querySelector(".composer__input")?.getAttribute("placeholder"),
       guidance: [...document.querySelectorAll("button")].some((b) => /orientação|Orientar/.test(b.textContent)),
     };`,
  );
  assert.deepEqual(
    seen,
    {
      summary: "Nenhum objetivo",
      statusBar: null,
      stop: false,
      placeholder: "Peça uma mudança, revisão ou investigação…",
      guidance: false,
    },
    where,
  );
}

/** Opens the session row titled `title` and waits until it is connected. */
/**
 * Watches the conversation for the "iniciando" every opening passes through, so that a wait for
 * the opened session never takes the state the previous session left on the page.
 */
const watchOpening = () =>
  wd.execute(
    `window.__sawOpening = false;
     window.__openingWatch?.disconnect();
     window.__openingWatch = new MutationObserver(() => {
       if (document.querySelector(".conversation")?.dataset.status === "iniciando") window.__sawOpening = true;
     });
     window.__openingWatch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-status"] });`,
  );
const opened = async () =>
  (await wd.execute(`return window.__sawOpening === true;`)) && (await settled());

async function openRow(title) {
  // Already chosen (as the start or a reload may have done, its opening perhaps still under
  // way): a click opens nothing again, so there is no opening to watch; it only has to settle.
  if ((await activeTitle()).includes(title)) {
    await waitFor(settled, `"${title}" to connect`);
    return;
  }
  await watchOpening();
  await waitFor(
    () =>
      wd.execute(
        `const row = [...document.querySelectorAll(".session-row__main")].find((e) => e.querySelector(".session-row__title")?.textContent.trim() === arguments[0]);
         if (!row) return false; row.click(); return true;`,
        title,
      ),
    `the row "${title}"`,
  );
  await waitFor(
    async () => (await activeTitle()).includes(title) && (await opened()),
    `"${title}" to connect`,
  );
}

test(
  "a running goal shows only with its own session, and its commands come back with it",
  { timeout: 280_000 },
  async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-goal-sessions-");
    const log = join(sandbox.root, "frames.jsonl");
    const release = join(sandbox.root, "release-goal-turn");
    const script = join(sandbox.root, "goal-script.json");
    // The goal's first turn holds until the test releases it: the goal stays active meanwhile.
    // Plain prompts of other sessions pass that step at once.
    writeFileSync(
      script,
      JSON.stringify({
        turns: [
          [{ waitFor: release, ifPrompt: "OBJETIVO:" }, { reply: "Passo do objetivo." }],
          [{ reply: "Outro passo." }],
        ],
      }),
    );
    const env = {
      ...chatAgentEnv(sandbox),
      CHAT_AGENT_SCRIPT: script,
      CHAT_AGENT_LOG: log,
      PATH: `${process.env.VELMO_NODE22_BIN}:${process.env.PATH}`,
    };
    await openWindow(env);

    // A neighbour session, another project with a session, and the sessions listed flat.
    const listing = await wd.invoke("list_catalog", { request: {} });
    assert.equal(listing.ok, true, listing.message);
    const [project] = listing.value.projects;
    const renamed = await wd.invoke("rename_session", {
      request: {
        sessionId: project.sessions[0].id,
        title: "Sessão do objetivo",
      },
    });
    assert.equal(renamed.ok, true, renamed.message);
    const neighbour = await wd.invoke("create_session", {
      request: { projectId: project.id, title: "Sessão vizinha" },
    });
    assert.equal(neighbour.ok, true, neighbour.message);
    const folder = join(sandbox.root, "outro-projeto");
    mkdirSync(folder);
    const other = await wd.invoke("create_project", {
      request: {
        name: "outro-projeto",
        folderPath: folder,
        createFolder: false,
      },
    });
    assert.equal(other.ok, true, other.message);
    const elsewhere = await wd.invoke("create_session", {
      request: { projectId: other.value.id, title: "Sessão do outro projeto" },
    });
    assert.equal(elsewhere.ok, true, elsewhere.message);
    await wd.execute(
      `const key = "ruvo-studio:catalog-preferences";
       const prefs = JSON.parse(localStorage.getItem(key) || "{}");
       localStorage.setItem(key, JSON.stringify({ ...prefs, view: "sessions", version: 4 }));
       location.reload();`,
    );
    await wd.waitForApp();
    await openRow("Sessão do objetivo");
    await waitFor(
      () => wd.execute(`return document.querySelector(".goal-card") !== null;`),
      "the right-hand panel after the reload",
    );

    await wd.execute(
      `const el = document.querySelector(".goal-card textarea"); el.value = arguments[0];
       el.dispatchEvent(new Event("input", { bubbles: true }));`,
      "Escrever o arquivo NOTAS.md.",
    );
    assert.ok(await clickText(".goal-card button", "Iniciar objetivo"));
    await waitFor(
      async () => (await cardSummary()) === "Objetivo em execução.",
      "the running goal",
    );
    await shot("goal-sessions-running-1600.png");

    // A new session of the same project: no goal, and an ordinary prompt goes out as typed.
    const before = await activeTitle();
    await watchOpening();
    assert.ok(await clickText("button", "Nova sessão"));
    await waitFor(
      async () => (await activeTitle()) !== before && (await opened()),
      "the new session to connect",
    );
    await assertNoGoal("a new session");
    await wd.type(await wd.find(".composer__input"), "olá daqui" + ENTER);
    await waitFor(
      () => framesRead(log).some((f) => f.type === "prompt" && /olá daqui/.test(f.message)),
      "the plain prompt to reach the agent",
    );
    assert.deepEqual(
      framesRead(log)
        .filter((f) => f.type === "prompt" && /olá daqui/.test(f.message))
        .map((f) => f.message),
      ["olá daqui"],
    );
    await shot("goal-sessions-new-1600.png");

    await openRow("Sessão vizinha");
    await assertNoGoal("a neighbour session");
    await openRow("Sessão do outro projeto");
    await assertNoGoal("another project's session");
    await wd.setWindowRect({ width: 760, height: 560 });
    await shot("goal-sessions-other-project-760.png");
    await wd.setWindowRect({ width: 1600, height: 1000 });

    // Back to the goal's session: its card, status line, guidance and controls return.
    await openRow("Sessão do objetivo");
    await waitFor(
      async () => (await cardSummary()) === "Objetivo em execução.",
      "the goal's card again",
    ).catch(async (err) => {
      const frames = framesRead(log);
      throw new Error(
        `${err.message}; card ${await cardSummary()}, status ${await status()}, ` +
          `${frames.filter((f) => f.type === "started").length} agents started, last frames ` +
          JSON.stringify(frames.slice(-12).map((f) => f.type)),
      );
    });
    assert.equal(
      await wd.execute(`return document.querySelector(".status-bar__goal")?.textContent;`),
      "Objetivo em execução.",
    );
    assert.equal(
      await wd.execute(
        `return document.querySelector(".composer__input").getAttribute("placeholder");`,
      ),
      "Oriente o objetivo em andamento…",
    );
    // The goal's turn still runs there, and the view says so.
    assert.equal(await status(), "executando");
    // With nothing in the conversation yet, the main area names the goal, not a ready session.
    assert.equal(
      await wd.execute(`return document.querySelector(".conv-empty")?.textContent ?? "";`),
      "Objetivo em execução.Escrever o arquivo NOTAS.md.",
    );
    await shot("goal-sessions-back-1600.png");
    writeFileSync(release, "");
    await waitFor(() => clickText(".goal-card button", "Parar objetivo"), "the stop control");
    await waitFor(
      async () => (await cardSummary()) === "Objetivo parado.",
      "the goal's own runtime to stop it",
    );
  },
);

test(
  "a goal start the agent leaves unanswered is told, and the picked command kept its blank",
  { timeout: 120_000 },
  async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
    sandbox = makeSandbox("velmo-e2e-goal-unanswered-");
    const log = join(sandbox.root, "frames.jsonl");
    // No goal extension: the stand-in takes the goal command as an ordinary prompt.
    await openWindow({ ...chatAgentEnv(sandbox), CHAT_AGENT_LOG: log });
    const input = await wd.find(".composer__input");
    // The suggestions show while the command has no blank yet.
    await wd.type(input, "/go");
    await waitFor(
      () =>
        wd.execute(
          `return [...document.querySelectorAll("[role=option]")].some((o) => o.textContent.includes("/goal start"));`,
        ),
      "the command suggestions",
    );
    await wd.type(input, ENTER);
    assert.equal(
      await wd.execute(`return document.querySelector(".composer__input").value;`),
      "/goal start ",
    );
    await wd.type(input, "Adicionar testes" + ENTER);
    const sent = await waitFor(
      () =>
        framesRead(log).find(
          (f) => f.type === "prompt" && f.message.startsWith("/roruvo-goal start"),
        ),
      "the goal start to reach the agent",
    );
    const objective = Buffer.from(/--objective64=(\S+)/.exec(sent.message)[1], "base64").toString();
    assert.equal(objective, "Adicionar testes");
    const notice =
      "O Ruvo não respondeu ao início do objetivo. Confira se a versão do Ruvo instalada oferece objetivos (comando /roruvo-goal) e, se preciso, atualize o Ruvo antes de tentar de novo.";
    await waitFor(
      () =>
        wd.execute(
          `return (document.querySelector(".feedback-strip")?.textContent ?? "").includes(arguments[0]);`,
          notice,
        ),
      "the unanswered goal start's notice",
    );
    assert.equal(await cardSummary(), "Nenhum objetivo");
    await shot("goal-unanswered-1600.png");
    await wd.setWindowRect({ width: 760, height: 560 });
    await shot("goal-unanswered-760.png");
  },
);

test(
  "subagent frames reach the delegated-agents card before the list's re-read answers",
  { timeout: 120_000 },
  async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
    sandbox = makeSandbox("velmo-e2e-subagents-");
    const log = join(sandbox.root, "frames.jsonl");
    const inject = join(sandbox.root, "inject.jsonl");
    const hold = join(sandbox.root, "subagents.json");
    // The readings at connection answer at once; the test holds the later ones.
    writeFileSync(hold, JSON.stringify({ subagents: [] }));
    await openWindow({
      ...chatAgentEnv(sandbox),
      CHAT_AGENT_LOG: log,
      CHAT_AGENT_INJECT: inject,
      CHAT_AGENT_SUBAGENTS_HOLD: hold,
    });
    const card = () =>
      wd.execute(`return document.querySelector("section.sub")?.textContent ?? "";`);
    await waitFor(async () => (await card()).includes("Nenhum subagente ativo"), "the empty card");
    const reads = () => framesRead(log).filter((f) => f.type === "get_subagents").length;
    unlinkSync(hold);
    const readsBefore = reads();
    const frame = (f) => appendFileSync(inject, JSON.stringify(f) + "\n");
    frame({
      type: "subagent_lifecycle",
      payload: { id: "w1", agent: "revisor", status: "started", index: 0 },
    });
    frame({
      type: "subagent_progress",
      payload: {
        progress: {
          id: "w1",
          status: "running",
          message: "lendo o diff de src/app.ts",
        },
      },
    });
    await waitFor(
      async () => /revisor.*Executando.*lendo o diff de src\/app\.ts/.test(await card()),
      "the card to show the frames' entry",
    );
    // The re-read was asked for and is still unanswered: the card drew the frames themselves.
    await waitFor(() => reads() > readsBefore, "the scheduled re-read");
    assert.ok(!existsSync(hold));
    // An event without progress keeps the progress text only the earlier frame carried.
    frame({
      type: "subagent_event",
      payload: { id: "w1", status: "completed" },
    });
    await waitFor(
      async () => /revisor.*Concluído.*lendo o diff de src\/app\.ts/.test(await card()),
      "the event merged with the kept progress",
    ).catch(async (err) => {
      throw new Error(`${err.message}; the card read: ${await card()}`);
    });
    await shot("subagents-live-1600.png");
    // The re-read's answer then has the last word.
    writeFileSync(
      `${hold}.tmp`,
      JSON.stringify({
        subagents: [{ id: "w2", agent: "testador", status: "running" }],
      }),
    );
    renameSync(`${hold}.tmp`, hold);
    await waitFor(async () => /testador/.test(await card()), "the re-read's answer");
    assert.match(await card(), /revisor.*Concluído/);
  },
);
