// Validators started by a process that is then killed by SIGKILL (as the application's end, even
// by kill -9, ends the agent hosting the goal extension) or that stops answering: the guard ends
// their whole process groups, seen in /proc.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { test } from "node:test";

import { stagedModule, tempDir, writeFiles } from "../support/folders.mjs";
import { SPAWNER_FILES, groupMembers } from "../support/processes.mjs";

// The goal extension's own copy: the one the agent loads.
const MODULE = stagedModule("extensions", "goalValidation.mjs");

delete process.env.NODE_TEST_CONTEXT;

/** Waits for `check` to hold, polling, within a generous limit. @param {() => boolean} check */
async function eventually(check, limitMs = 60_000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (check()) return true;
    await sleep(25);
  }
  return check();
}

/**
 * A process playing the agent: it runs `node spawner.mjs` as a validator with `timeoutMs`, then
 * waits, or with `block` stops running its event loop (so its own timers never fire). Answers
 * the process and the validator's group leader and child once both run.
 * @param {number} timeoutMs
 * @param {boolean} [block]
 */
async function hostWithValidator(timeoutMs, block = false) {
  const root = tempDir("velmo-guarded-");
  writeFiles(root, {
    ...SPAWNER_FILES,
    "host.mjs": [
      "const [moduleUrl, cwd, timeoutMs, block] = process.argv.slice(2);",
      "const { runValidationCommands } = await import(moduleUrl);",
      'runValidationCommands("node spawner.mjs", cwd, { timeoutMs: Number(timeoutMs) });',
      'if (block === "block") setTimeout(() => { for (;;); }, 100);',
      "setInterval(() => {}, 1000);",
      "",
    ].join("\n"),
  });
  const host = spawn(
    process.execPath,
    [path.join(root, "host.mjs"), MODULE, root, String(timeoutMs), block ? "block" : "wait"],
    { cwd: root, stdio: "ignore" },
  );
  const pidsFile = path.join(root, "pids.json");
  assert.ok(await eventually(() => existsSync(pidsFile)), "the validator to start");
  const pids = JSON.parse(readFileSync(pidsFile, "utf8"));
  assert.deepEqual(groupMembers(pids.leader).sort(), [pids.leader, pids.child].sort());
  return { host, pids };
}

/** @param {{ leader: number }} pids */
function killGroup(pids) {
  try {
    process.kill(-pids.leader, "SIGKILL");
  } catch {
    // already ended
  }
}

test("a validator and its child end when the process that started them is killed", async () => {
  const { host, pids } = await hostWithValidator(600_000);
  try {
    host.kill("SIGKILL");
    assert.ok(
      await eventually(() => groupMembers(pids.leader).length === 0),
      `alive: ${groupMembers(pids.leader)}`,
    );
  } finally {
    killGroup(pids);
  }
});

test("a validator ends past its time limit even when its starter no longer acts", async () => {
  // The starter's own timer cannot fire; the guard's does, after its grace.
  const { host, pids } = await hostWithValidator(1000, true);
  try {
    assert.ok(
      await eventually(() => groupMembers(pids.leader).length === 0),
      `alive: ${groupMembers(pids.leader)}`,
    );
  } finally {
    killGroup(pids);
    host.kill("SIGKILL");
  }
});
