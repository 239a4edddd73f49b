// Validators run for real under the pinned Node.js in temporary projects.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { test } from "node:test";

import { stagedModule, tempDir, writeFiles } from "../support/folders.mjs";
import { SPAWNER_FILES, groupMembers } from "../support/processes.mjs";

const { runValidationCommands } = await import(stagedModule("parallel-host", "goalValidation.mjs"));

// Set for the files of a `node --test` run; a validator's own `node --test` would inherit it and
// report to this runner instead of exiting with its result.
delete process.env.NODE_TEST_CONTEXT;

function project() {
  const root = tempDir("velmo-project-");
  writeFiles(root, {
    "test/ok.test.mjs": 'import { test } from "node:test";\ntest("ok", () => {});\n',
    "test/bad.test.mjs":
      'import { test } from "node:test";\ntest("bad", () => { throw new Error("falhou"); });\n',
    "print.mjs": 'process.stdout.write("x".repeat(30000));\n',
    "print-error.mjs": 'process.stderr.write("e".repeat(30000));\n',
    "both.mjs": 'process.stdout.write("out"); process.stderr.write("err");\n',
    "secrets.mjs":
      'console.log("Authorization: Bearer abc.def-123 ok");\nconsole.error("key=sk-" + "Z".repeat(32) + " api_key=hunter2");\n',
    // A key that the 24,000-character cut splits, 1 to 15 of its characters before the cut.
    "split-key.mjs":
      'const before = Number(process.argv[2]);\nprocess.stdout.write("x".repeat(24000 - 4 - before) + " sk-" + "K".repeat(40));\n',
    ...SPAWNER_FILES,
  });
  return root;
}

test("passing validators run in order; the first failure ends the run", async () => {
  const root = project();
  let clock = 1000;
  const passed = await runValidationCommands("node --test test/ok.test.mjs\nnode both.mjs", root, {
    now: () => (clock += 500),
  });
  assert.equal(passed.passed, true);
  assert.equal(passed.aborted, false);
  assert.equal(passed.cwd, root);
  assert.deepEqual([passed.startedAt, passed.finishedAt], [1500, 2000]);
  assert.deepEqual(
    passed.results.map((r) => [r.command, r.exitCode, r.timedOut, r.aborted]),
    [
      ["node --test test/ok.test.mjs", 0, false, false],
      ["node both.mjs", 0, false, false],
    ],
  );
  assert.equal(passed.results[1].output, "out\nSTDERR:\nerr");

  const failed = await runValidationCommands(
    "node --test test/ok.test.mjs\nnode --test test/bad.test.mjs\nnode --test test/ok.test.mjs",
    root,
  );
  assert.equal(failed.passed, false);
  assert.equal(failed.results.length, 2);
  assert.notEqual(failed.results[1].exitCode, 0);
  assert.match(failed.results[1].output, /falhou/);
});

test("explicit --test targets are checked before Node starts", async () => {
  const root = project();
  const savedPath = process.env.PATH;
  process.env.PATH = tempDir(); // no node: a started process would fail differently
  try {
    for (const [line, target] of [
      ["node --test test/missing.test.mjs", "test/missing.test.mjs"],
      ["node --test-reporter=spec --test test/ok.test.mjs -- gone.mjs", "gone.mjs"],
    ]) {
      const run = await runValidationCommands(line, root);
      assert.deepEqual(run.results, [
        {
          command: line,
          exitCode: 1,
          timedOut: false,
          aborted: false,
          durationMs: 0,
          output: `O Node não encontrou o alvo explícito de --test: ${target}.`,
        },
      ]);
      assert.equal(run.passed, false);
    }
  } finally {
    process.env.PATH = savedPath;
  }
  // "spec" is the reporter's value, not a target.
  const run = await runValidationCommands(
    "node --test --test-reporter spec test/ok.test.mjs",
    root,
  );
  assert.equal(run.passed, true, run.results[0]?.output);
});

test("each output is cut to 24,000 characters and masked", async () => {
  const root = project();
  const run = await runValidationCommands(
    "node print.mjs\nnode print-error.mjs\nnode secrets.mjs",
    root,
  );
  assert.equal(run.passed, true);
  assert.equal(run.results[0].output, "x".repeat(24000));
  assert.equal(run.results[1].output, `STDERR:\n${"e".repeat(24000 - "STDERR:\n".length)}`);
  assert.equal(
    run.results[2].output,
    "Authorization: Bearer [segredo oculto] ok\n\nSTDERR:\nkey=[segredo oculto] api_key=[segredo oculto]\n",
  );
});

test("a key split by the output cut is left out, not shown in part", async () => {
  const root = project();
  for (const before of [1, 8, 15]) {
    const run = await runValidationCommands(`node split-key.mjs ${before}`, root);
    const output = run.results[0].output;
    assert.ok(!output.includes("K"), `${before} characters before the cut`);
    assert.ok(output.startsWith(`${"x".repeat(24000 - 4 - before)} `));
  }
});

test("a start failure, a time-out and a missing folder", async () => {
  const root = project();
  const savedPath = process.env.PATH;
  process.env.PATH = tempDir();
  let missing;
  try {
    missing = await runValidationCommands("npm test", root);
  } finally {
    process.env.PATH = savedPath;
  }
  assert.equal(missing.results[0].exitCode, null);
  assert.match(missing.results[0].output, /^STDERR:\n.*ENOENT/);

  const slow = await runValidationCommands("node sleep.mjs\nnode both.mjs", root, {
    timeoutMs: 200,
  });
  assert.equal(slow.results.length, 1);
  assert.equal(slow.results[0].timedOut, true);
  assert.equal(slow.passed, false);

  await assert.rejects(runValidationCommands("npm test", path.join(root, "nope")), {
    message: "A pasta de trabalho do projeto não está disponível para validação.",
  });
});

test("a cancellation raised before the run ends it as aborted", async () => {
  const root = project();
  const controller = new AbortController();
  controller.abort();
  const run = await runValidationCommands("node sleep.mjs\nnode both.mjs", root, {
    signal: controller.signal,
  });
  assert.equal(run.results.length, 1);
  assert.equal(run.results[0].aborted, true);
  assert.equal(run.aborted, true);
  assert.equal(run.passed, false);
});

test("cancelling kills the validator's whole process group", async () => {
  const root = project();
  const controller = new AbortController();
  const running = runValidationCommands("node spawner.mjs", root, { signal: controller.signal });
  while (!existsSync(path.join(root, "pids.json"))) await sleep(20);
  const pids = JSON.parse(readFileSync(path.join(root, "pids.json"), "utf8"));
  assert.deepEqual(groupMembers(pids.leader).sort(), [pids.leader, pids.child].sort());
  controller.abort();
  const run = await running;
  assert.equal(run.results[0].aborted, true);
  assert.deepEqual(groupMembers(pids.leader), []);
});
