// The goal card and the Builder link in WebKitGTK against the test server's fake host,
// which plays the agent: a round asked twice while it runs starts one back-end round; a
// round another window runs sends nothing back; a failing call hands the agent a
// native-host result with every task failed; a round naming another folder runs nothing;
// ten in-progress receipts leave the round paused; "validate" goes out only after the
// user confirmed the validators; the composer's Builder entry fills the card; a result reaches
// the runtime that asked after the user switched sessions, whose project stays marked busy.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/goal.test.mjs
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { clickLabelled, waitFor, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { openOtherSession, OTHER_PROJECT, playSession, PROJECT } from "./agentSession.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");

const prompts = (server) =>
  server.calls
    .filter((c) => c.command === "write_ruvo_frame" && c.args.frame.type === "prompt")
    .map((c) => c.args.frame.message);
const callsOf = (server, name) => server.calls.filter((c) => c.command === name);
const resultOf = (message) =>
  JSON.parse(Buffer.from(message.match(/--result64=(\S+)$/)[1], "base64").toString("utf8"));
const cardText = (wd) =>
  wd.execute(`return document.querySelector(".goal-card")?.textContent ?? "";`);

const goalState = (extra = {}) =>
  "RUVO_RORUVO_GOAL_STATE:" +
  JSON.stringify({
    schema: 1,
    id: "g1",
    status: "active",
    objective: "Entregar o login",
    ...extra,
  });
const pendingRound = (requestedAt, extra = {}) =>
  goalState({
    builder: { enabled: true, maxRounds: 2, roundsUsed: 0 },
    parallelBatch: {
      status: "pending-host",
      requestedAt,
      taskIds: ["worker-1", "worker-2"],
      tasks: [
        { id: "worker-1", role: "implementation" },
        { id: "worker-2", role: "review" },
      ],
    },
    ...extra,
  });

describe("goal card and Builder link in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let server;
  let agent;

  before(async () => {
    assert.ok(
      existsSync(join(WEB, "index.html")),
      `no build in ${WEB}: run npm run build in frontend/`,
    );
    wd = await startMiniBrowser({ width: 1440, height: 900 });
  });

  after(async () => {
    await wd?.quit();
    await server?.close();
  });

  // `session` joins playSession's options (a second project, runtimes of their own).
  async function start(commands = {}, session = {}) {
    await server?.close();
    server = await startTestServer({ webDir: WEB, mode: "desktop" });
    agent = playSession(server, {
      answer: (f, a) => {
        if (f.type === "prompt") a.respond(f, null);
      },
      ...session,
    });
    for (const [name, fn] of Object.entries(commands)) server.handle(name, fn);
    // The right-hand panel (where the card lives) open, as a user who opened it once has it.
    await wd.navigate(server.url + "/");
    await wd.execute(`localStorage.setItem("ruvo-roruvo.right-panel-open", "true");`);
    await wd.navigate(server.url + "/");
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
  }

  const notify = (message, runtime = agent) =>
    runtime.frame({
      type: "extension_ui_request",
      id: `n${Date.now()}`,
      method: "notify",
      message,
    });

  test("a round asked twice while it runs starts once, and its result reaches the agent", async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    await start({
      run_parallel_builder_batch: async () => {
        await gate;
        return { ok: true, merged: [{ taskId: "worker-1", reason: "" }] };
      },
    });
    notify(pendingRound(1000));
    await waitFor(() => callsOf(server, "run_parallel_builder_batch").length === 1, "the round");
    notify(pendingRound(1000));
    await waitFor(
      async () => (await cardText(wd)).includes("Builder trabalhando"),
      "the running text",
    );
    release();
    await waitFor(
      () => prompts(server).some((m) => m.includes("parallel result")),
      "the result prompt",
    );
    assert.equal(callsOf(server, "run_parallel_builder_batch").length, 1);
    const request = callsOf(server, "run_parallel_builder_batch")[0].args.request;
    assert.equal(request.cwd, "/tmp/demo");
    assert.equal(request.binary, "/usr/bin/ruvo");
    const message = prompts(server).find((m) => m.includes("parallel result"));
    assert.match(
      message,
      /^\/roruvo-goal parallel result --goalId=g1 --requestedAt=1000 --result64=/,
    );
    assert.equal(resultOf(message).ok, true);
    await waitFor(
      async () => (await cardText(wd)).includes("Rodada do Builder concluída"),
      "the done text",
    );
    // The goal commands are not conversation messages.
    assert.equal(
      await wd.execute(`return document.body.textContent.includes("/roruvo-goal");`),
      false,
    );
  });

  test("a result reaches the runtime that asked after a switch; its project stays marked busy", async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    await start(
      {
        run_parallel_builder_batch: async () => {
          await gate;
          return { ok: true, merged: [{ taskId: "worker-1", reason: "" }] };
        },
      },
      {
        commands: {
          list_catalog: { projects: [PROJECT, OTHER_PROJECT], projectCount: 2, sessionCount: 2 },
        },
        generationOf: (request) => (request.cwd === OTHER_PROJECT.folderPath ? 8 : 7),
      },
    );
    // The goal of the first project works: its runtime is in a turn and asks for a round.
    agent.frame({ type: "agent_start" });
    notify(pendingRound(5000));
    await waitFor(() => callsOf(server, "run_parallel_builder_batch").length === 1, "the round");

    await openOtherSession(wd);
    await waitFor(
      () => callsOf(server, "start_ruvo_session").some((c) => c.args.request.cwd === "/tmp/outro"),
      "the other project's runtime",
    );
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the other session to be ready",
    );
    // The first project, no longer the open one, shows that Velmo works in it.
    const projects = () => wd.execute(`return document.querySelectorAll(".project-node").length;`);
    if ((await projects()) !== 2)
      await waitFor(() => clickLabelled(wd, ".section-head", "Projetos2"), "the projects section");
    await waitFor(async () => (await projects()) === 2, "the projects");
    const busy = () =>
      wd.execute(
        `return [...document.querySelectorAll(".project-node")].map((n) => [
          n.querySelector(".project-node__path").textContent, n.getAttribute("aria-busy"),
          n.querySelector(".project-node__main").title]);`,
      );
    await waitFor(
      async () => (await busy()).some(([path, b]) => path.endsWith("demo") && b === "true"),
      "the busy mark of the first project",
    );
    const marks = await busy();
    assert.deepEqual(marks.find(([path]) => path.endsWith("demo")).slice(1), [
      "true",
      "Velmo está trabalhando neste projeto",
    ]);
    assert.equal(marks.find(([path]) => path.endsWith("outro"))[1], "false");

    // The round ends while the other session is open: its result goes to the runtime that asked.
    release();
    const results = () =>
      callsOf(server, "write_ruvo_frame").filter(
        (c) => c.args.frame.type === "prompt" && c.args.frame.message.includes("parallel result"),
      );
    await waitFor(() => results().length === 1, "the result prompt");
    assert.equal(results()[0].args.runtimeGeneration, 7);
    assert.match(results()[0].args.frame.message, /--goalId=g1 --requestedAt=5000 /);
    // When its turn ends the mark goes.
    agent.frame({ type: "agent_end" });
    await waitFor(
      async () => (await busy()).every(([, b]) => b === "false"),
      "the busy mark to go",
    );
  });

  test("in-progress sends nothing; a failing call hands back a native-host result", async () => {
    let answer = { ok: false, stage: "in-progress" };
    await start({
      run_parallel_builder_batch: async () => {
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    notify(pendingRound(2000));
    await waitFor(
      async () => (await cardText(wd)).includes("já está rodando em outra janela"),
      "the in-progress text",
    );
    assert.deepEqual(
      prompts(server).filter((m) => m.includes("parallel result")),
      [],
    );
    answer = new Error("host caiu");
    notify(pendingRound(2001));
    await waitFor(
      () => prompts(server).some((m) => m.includes("parallel result")),
      "the failure result",
    );
    const result = resultOf(prompts(server).find((m) => m.includes("parallel result")));
    assert.equal(result.stage, "native-host");
    assert.deepEqual(
      result.failed.map((f) => f.taskId),
      ["worker-1", "worker-2"],
    );
  });

  test("a round naming another folder runs nothing and the agent learns why", async () => {
    await start({ run_parallel_builder_batch: async () => ({ ok: true }) });
    notify(pendingRound(3000, { cwd: "/home/outro/repo" }));
    await waitFor(
      () => prompts(server).some((m) => m.includes("parallel result")),
      "the refusal result",
    );
    assert.equal(callsOf(server, "run_parallel_builder_batch").length, 0);
    const result = resultOf(prompts(server).find((m) => m.includes("parallel result")));
    assert.equal(
      result.message,
      "A pasta pedida pela rodada não é a pasta do projeto desta sessão.",
    );
  });

  test("ten in-progress receipts leave the round paused and send nothing", async () => {
    await start({ get_parallel_builder_batch_receipt: async () => ({ status: "in-progress" }) });
    notify(
      goalState({
        status: "paused",
        parallelBatch: {
          status: "done",
          requestedAt: 4000,
          recoveryRequired: true,
          taskIds: ["worker-1"],
        },
      }),
    );
    await waitFor(
      async () => (await cardText(wd)).includes("A rodada anterior ainda está ativa"),
      "the still-active text",
      30_000,
    );
    assert.equal(callsOf(server, "get_parallel_builder_batch_receipt").length, 10);
    assert.deepEqual(
      prompts(server).filter((m) => m.includes("parallel result")),
      [],
    );
  });

  test("validate is sent only after the validators were confirmed", async () => {
    await start();
    notify(goalState({ status: "complete-pending-validation", validators: ["npm test"] }));
    await waitFor(
      () => clickLabelled(wd, ".goal-card button", "Validar critérios"),
      "the validate control",
    );
    await waitFor(
      () =>
        wd.execute(
          `return document.body.textContent.includes("Executar validação independente?");`,
        ),
      "the confirmation",
    );
    assert.equal(
      await wd.execute(`return document.body.textContent.includes("• npm test");`),
      true,
    );
    assert.deepEqual(
      prompts(server).filter((m) => m.includes("validate")),
      [],
    );
    await clickLabelled(wd, "button", "Executar validadores");
    await waitFor(
      () => prompts(server).some((m) => /^\/roruvo-goal validate --idem=\S+$/.test(m)),
      "validate",
    );
  });

  test("the composer's Builder entry fills the card and clears the draft", async () => {
    await start();
    await wd.execute(`const t = document.querySelector(".composer__input");
      t.value = "Criar a página de preços"; t.dispatchEvent(new Event("input", { bubbles: true }));`);
    await waitFor(
      () => clickLabelled(wd, ".composer button", "Transferir o rascunho para um objetivo Builder"),
      "the Builder entry",
    );
    await waitFor(
      () =>
        wd.execute(
          `return [...document.querySelectorAll(".goal-card textarea")].some((t) => t.value === "Criar a página de preços");`,
        ),
      "the objective in the card",
    );
    assert.equal(await wd.execute(`return document.querySelector(".composer__input").value;`), "");
    assert.equal(
      await wd.execute(
        `return [...document.querySelectorAll(".goal-card input[type=radio]")][1].checked;`,
      ),
      true,
    );
  });
});
