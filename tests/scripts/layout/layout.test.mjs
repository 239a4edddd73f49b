// The staged script folders hold what the back end writes, and the extension loads under Node 22.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { stagedModule } from "../support/folders.mjs";

const staged = process.env.VELMO_SCRIPTS_DIR;

test("the extension imports with its siblings under Node 22", async () => {
  assert.match(process.version, /^v22\./);
  const extension = await import(stagedModule("extensions", "ruvo-studio-goal-extension.mjs"));
  assert.equal(typeof extension.default, "function");
  const validation = await import(stagedModule("extensions", "goalValidation.mjs"));
  assert.equal(typeof validation.runValidationCommands, "function");
});

test("both folders hold the same goalValidation.mjs and limits.gen.mjs", () => {
  assert.deepEqual(readdirSync(path.join(staged, "extensions")).sort(), [
    "goalBatches.mjs",
    "goalCommands.mjs",
    "goalOptions.mjs",
    "goalPlanning.mjs",
    "goalPrograms.mjs",
    "goalPrompts.mjs",
    "goalRecord.mjs",
    "goalRounds.mjs",
    "goalSession.mjs",
    "goalTurns.mjs",
    "goalValidation.mjs",
    "goalValidationRun.mjs",
    "limits.gen.mjs",
    "pipelinePrograms.mjs",
    "ruvo-studio-goal-extension.mjs",
  ]);
  for (const name of ["goalValidation.mjs", "limits.gen.mjs"]) {
    assert.deepEqual(
      readFileSync(path.join(staged, "extensions", name)),
      readFileSync(path.join(staged, "parallel-host", name)),
    );
  }
});
