// A goal started from the goal card of the real window, run by the real goal extension that the
// stand-in agent hosts (CHAT_AGENT_SCRIPT): the card shows what the goal does and offers what
// the user can do next, pause and stop go out as goal commands and come back as goal states,
// and no goal command shows in the conversation; a Builder round cut by a restart is settled
// from the back end's receipt and never run again. VELMO_BINARY names the executable (a
// test-hooks build).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import {
  chatAgentEnv,
  fakeAgentFiles,
  makeSandbox,
  processTree,
  waitFor,
  WebDriver,
} from "../e2e/webdriver.mjs";
import { livePids } from "../scripts/support/processes.mjs";

const BINARY = process.env.VELMO_BINARY;
const SHOTS = process.env.VELMO_SCREENSHOTS;
let wd;
let sandbox;

after(async () => {
  if (wd) await wd.quit();
  if (sandbox) sandbox.cleanup();
});

const git = (cwd, ...args) => execFileSync("git", args, { cwd, encoding: "utf8" }).trim();

/** Starts the window with `env`, waits for the session and opens the panel with the goal card. */
async function openWindow(env) {
  wd = await WebDriver.start({ binary: BINARY, env });
  await wd.waitForApp();
  await wd.setWindowRect({ width: 1600, height: 1000 });
  await waitFor(
    () =>
      wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
    "the session to be ready",
  );
  // The panel stays open across a restart once the user opened it.
  if (!(await wd.execute(`return document.querySelector(".goal-card") !== null;`)))
    await clickText("button", "Painel lateral");
  await waitFor(
    () => wd.execute(`return document.querySelector(".goal-card") !== null;`),
    "the goal card",
  );
}

const clickText = (css, label) =>
  wd.execute(
    `const [css, label] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === label || e.getAttribute("aria-label") === label);
     if (!el || el.disabled) return false; el.click(); return true;`,
    css,
    label,
  );
const cardSummary = () =>
  wd.execute(`return document.querySelector(".goal-card__summary")?.textContent ?? null;`);
const setField = (css, value) =>
  wd.execute(
    `const el = document.querySelector(arguments[0]); el.value = arguments[1];
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    css,
    value,
  );

/**
 * A sandbox whose default project is a git repository with one commit, Builder workers played
 * by the fake agent in print mode as `print` says, and the window open on the goal card in
 * Builder mode with models on its two rows. The stand-in hosts the goal extension and logs the
 * frames it reads to `frames`.
 */
async function openBuilderWindow(prefix, print) {
  if (wd) await wd.quit();
  if (sandbox) sandbox.cleanup();
  sandbox = makeSandbox(prefix);
  const repo = join(sandbox.data, "Workspace");
  mkdirSync(repo, { recursive: true });
  git(repo, "init", "-q", "-b", "main");
  git(repo, "config", "user.name", "Velmo Test");
  git(repo, "config", "user.email", "test@velmo.invalid");
  writeFileSync(join(repo, "README.md"), "repo\n");
  git(repo, "add", "-A");
  git(repo, "commit", "-q", "-m", "initial");
  const before = git(repo, "rev-parse", "HEAD");
  const base = chatAgentEnv(sandbox, undefined, { print });
  const script = join(sandbox.root, "goal-script.json");
  writeFileSync(
    script,
    JSON.stringify({
      turns: [
        [
          {
            tool: "ruvo_roruvo_goal_progress",
            args: {
              status: "complete",
              summary: "Entregue",
              evidence: ["rodada integrada"],
            },
          },
        ],
      ],
    }),
  );
  const frames = join(sandbox.root, "frames.jsonl");
  const env = {
    ...base,
    CHAT_AGENT_SCRIPT: script,
    CHAT_AGENT_MODELS: "4",
    CHAT_AGENT_LOG: frames,
    // The Builder host runs under the pinned Node.js 22.
    PATH: `${process.env.VELMO_NODE22_BIN}:${process.env.PATH}`,
  };
  await openWindow(env);
  await setField(".goal-card textarea", "Criar os arquivos da entrega.");
  assert.ok(await clickText(".goal-card label", "Builder · equipe implementa e revisa"));
  await waitFor(
    () => wd.execute(`return document.querySelectorAll(".goal-card__row").length === 2;`),
    "the team rows",
  );
  // The rows take models from the offered list once it arrives.
  await waitFor(
    () =>
      wd.execute(
        `return [...document.querySelectorAll(".goal-card .model-picker__button")].every((b) => !b.textContent.includes("Escolher"));`,
      ),
    "models on the team rows",
  );
  return { repo, before, frames, env };
}

/** The round results the agent received, decoded, in the order it read them. */
const roundResults = (frames) =>
  readFileSync(frames, "utf8")
    .split("\n")
    .filter((l) => l.includes("parallel result"))
    .map((l) =>
      JSON.parse(
        Buffer.from(JSON.parse(l).message.match(/--result64=(\S+)/)[1], "base64").toString("utf8"),
      ),
    );

test(
  "a goal started from the card runs, pauses and stops through the extension",
  { timeout: 720_000 },
  async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-goal-");
    const env = chatAgentEnv(sandbox);
    const script = join(sandbox.root, "goal-script.json");
    // Each model turn of the goal answers briefly; the extension decides what follows.
    writeFileSync(
      script,
      JSON.stringify({
        turns: Array.from({ length: 6 }, (_, i) => [{ reply: `Passo ${i + 1} do objetivo.` }]),
      }),
    );
    await openWindow({ ...env, CHAT_AGENT_SCRIPT: script });
    assert.equal(await cardSummary(), "Nenhum objetivo");

    await setField(".goal-card textarea", "Escrever o arquivo NOTAS.md com três tópicos.");
    assert.ok(await clickText(".goal-card button", "Iniciar objetivo"));
    await waitFor(
      async () =>
        /^Objetivo /.test((await cardSummary()) ?? "") &&
        (await cardSummary()) !== "Nenhum objetivo",
      "a goal state",
    );
    // The form was cleared and the running goal is shown with its objective and controls.
    assert.equal(
      await wd.execute(`return document.querySelector(".goal-card__objective")?.textContent;`),
      "Escrever o arquivo NOTAS.md com três tópicos.",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".status-bar__goal")?.textContent;`),
      await cardSummary(),
    );
    if (SHOTS) await wd.screenshot(join(SHOTS, "goal-running-1600.png"));

    if ((await cardSummary()) === "Objetivo em execução.") {
      assert.ok(await clickText(".goal-card button", "Pausar"));
      await waitFor(async () => (await cardSummary()) === "Objetivo pausado.", "the paused goal");
      assert.ok(
        await waitFor(() => clickText(".goal-card button", "Continuar"), "the resume control"),
      );
      await waitFor(async () => (await cardSummary()) !== "Objetivo pausado.", "the resumed goal");
    }
    await waitFor(() => clickText(".goal-card button", "Parar objetivo"), "the stop control");
    await waitFor(async () => (await cardSummary()) === "Objetivo parado.", "the stopped goal");
    assert.ok(await clickText(".goal-card button", "Novo objetivo"));
    await waitFor(
      () => wd.execute(`return document.querySelector(".goal-card form") !== null;`),
      "the form for a new goal",
    );
    await wd.setWindowRect({ width: 760, height: 560 });
    // With the panel closed the goal's status stays in sight.
    assert.equal(
      await wd.execute(`return document.querySelector(".status-bar__goal")?.textContent;`),
      "Objetivo parado.",
    );
    if (SHOTS) await wd.screenshot(join(SHOTS, "goal-stopped-760.png"));
    // The goal commands never show as conversation messages.
    assert.equal(
      await wd.execute(
        `return document.querySelector(".conversation")?.textContent.includes("/roruvo-goal");`,
      ),
      false,
    );
  },
);

test(
  "a Builder goal from the card runs its round, and main moves to the reviewed candidate",
  { timeout: 720_000 },
  async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    const { repo, before, frames } = await openBuilderWindow("velmo-e2e-goal-builder-", {});
    if (SHOTS) await wd.screenshot(join(SHOTS, "goal-builder-form-1600.png"));
    assert.ok(await clickText(".goal-card button", "Iniciar objetivo"));
    const cardNow = () =>
      wd.execute(`return document.querySelector(".goal-card")?.textContent ?? "";`);
    await waitFor(
      async () => (await cardNow()).includes("revisão aprovada"),
      "the review gate",
      180_000,
    ).catch(async (err) => {
      throw new Error(`${err.message}; the card read: ${await cardNow()}`);
    });
    const card = await wd.execute(`return document.querySelector(".goal-card").textContent;`);
    assert.match(card, /integrado/);
    if (SHOTS) await wd.screenshot(join(SHOTS, "goal-builder-done-1600.png"));
    // The agent got the round's result once, and it was a success.
    const results = roundResults(frames);
    assert.equal(results.length, 1);
    assert.equal(results[0].ok, true, JSON.stringify(results[0]).slice(0, 400));
    // main moved forward to the reviewed candidate.
    const head = git(repo, "rev-parse", "main");
    assert.notEqual(head, before);
    assert.equal(git(repo, "merge-base", "--is-ancestor", before, head), "");
    // Each of the two workers ran once.
    const workers = readFileSync(fakeAgentFiles(sandbox).log, "utf8")
      .split("\n")
      .filter((l) => l !== "")
      .map((l) => JSON.parse(l))
      .filter((call) => call.args?.[0] === "-p");
    assert.equal(workers.length, 2);
  },
);

// The application ends during a round either through its close path, which cancels the round
// and stores the cancelled result, or killed, leaving only the round's journal: either way the
// round is settled from what the back end recorded and never run again.
for (const [how, settled] of [
  ["closed", /reconciliad|não deixou recibo final/],
  ["killed", /não deixou recibo final/],
]) {
  test(
    `a Builder round cut by a restart (the application ${how}) is reconciled from its receipt and never run again`,
    { timeout: 720_000 },
    async () => {
      assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
      // The first worker outlasts the window: the restart lands inside the round.
      const pids = join(tmpdir(), `velmo-e2e-goal-pids-${process.pid}`);
      rmSync(pids, { force: true });
      const { before, frames, env, repo } = await openBuilderWindow(
        `velmo-e2e-goal-restart-${how}-`,
        { default: { delayMs: 120_000, pidFile: pids } },
      );
      assert.ok(await clickText(".goal-card button", "Iniciar objetivo"));
      await waitFor(() => existsSync(pids), "the first worker to start", 120_000);
      const started = readFileSync(pids, "utf8");
      if (SHOTS) await wd.screenshot(join(SHOTS, "goal-builder-running-1600.png"));

      if (how === "killed") {
        process.kill(processTree(wd.driver.pid).find((p) => p.name === "velmo").pid, "SIGKILL");
        // The Builder host ends with the application, and no worker outlives it.
        await waitFor(() => livePids(pids).length === 0, "the workers to end with the host");
      }
      await wd.quit();
      wd = null;
      try {
        await openWindow(env);
        const cardNow = () =>
          wd.execute(`return document.querySelector(".goal-card")?.textContent ?? "";`);
        // The round is settled from what the back end recorded, and the goal waits for the user.
        await waitFor(
          () => roundResults(frames).length === 1,
          "the reconciled result to reach the agent",
          120_000,
        ).catch(async (err) => {
          throw new Error(`${err.message}; the card read: ${await cardNow()}`);
        });
        const [result] = roundResults(frames);
        assert.equal(result.ok, false, JSON.stringify(result).slice(0, 400));
        await waitFor(async () => settled.test(await cardNow()), "the reconciliation text").catch(
          async (err) => {
            throw new Error(`${err.message}; the card read: ${await cardNow()}`);
          },
        );
        await waitFor(
          async () => /^Objetivo (pausado|precisa de atenção)\.$/.test((await cardSummary()) ?? ""),
          "the goal waiting for the user",
        );
        if (SHOTS) await wd.screenshot(join(SHOTS, `goal-builder-${how}-1600.png`));
        // Where the panel closes, the paused goal still shows in the status bar.
        const summary = await cardSummary();
        await wd.setWindowRect({ width: 760, height: 560 });
        await waitFor(
          async () =>
            (await wd.execute(
              `return document.querySelector(".status-bar__goal")?.textContent;`,
            )) === summary,
          "the goal's line in the status bar",
        );
        if (SHOTS) await wd.screenshot(join(SHOTS, `goal-builder-${how}-760.png`));
        // No worker started again after the restart, and main did not move.
        assert.equal(readFileSync(pids, "utf8"), started);
        assert.equal(git(repo, "rev-parse", "main"), before);
      } finally {
        // Should a worker have outlived a failed run, it does not outlive the test.
        for (const pid of livePids(pids)) {
          try {
            process.kill(-Number(pid), "SIGKILL");
          } catch {
            // already ended
          }
        }
        rmSync(pids, { force: true });
      }
    },
  );
}
