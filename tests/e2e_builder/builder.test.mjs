// A Builder round started by the page through the real application's bridge: the window's command
// table, the runner, the embedded host under the pinned Node.js 22, the fake agent as the two
// workers and a temporary repository. VELMO_BINARY names the executable (a test-hooks build).
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { makeSandbox, WebDriver } from "../e2e/webdriver.mjs";
import { installFakeRuvo } from "../scripts/support/fakeRuvo.mjs";
import { git, makeRepo } from "../scripts/support/repo.mjs";

const BINARY = process.env.VELMO_BINARY;
let wd;
let sandbox;

after(async () => {
  if (wd) await wd.quit();
  if (sandbox) sandbox.cleanup();
});

test(
  "run_parallel_builder_batch through the bridge merges two writers into the repository",
  { timeout: 720_000 },
  async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-builder-");
    const agent = installFakeRuvo(path.join(sandbox.root, "agent"));
    const repo = makeRepo();
    const env = {
      ...sandbox.env,
      HOME: sandbox.root,
      RUVO_BINARY: agent,
      PATH: `${process.env.VELMO_NODE22_BIN}${path.delimiter}${process.env.PATH}`,
    };
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();

    const tasks = ["t1", "t2"].map((id) => ({
      id,
      objective: `Faça a tarefa ${id}.`,
      outputMode: "changes",
      skills: [],
    }));
    const request = {
      goalId: "g1",
      requestedAt: 1_700_000_000_000,
      cwd: repo,
      binary: agent,
      tasks,
      taskIds: ["t1", "t2"],
      waves: [["t1", "t2"]],
      builderMode: false,
      validators: [],
      goalContext: null,
    };
    const answer = await wd.invoke("run_parallel_builder_batch", { request });
    assert.equal(answer.ok, true, answer.message);
    assert.equal(answer.value.stage, "done", JSON.stringify(answer.value));
    assert.equal(answer.value.ok, true);
    assert.deepEqual(git(repo, "log", "--merges", "--format=%s", "main").split("\n"), [
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t2",
      "ruvo-studio: integrar ruvo-roruvo/goal-g1/task-t1",
    ]);
  },
);
