// Validators started by a process that is then killed by SIGKILL (as the application's end, even
// by kill -9, ends the agent hosting the goal extension) or that stops answering: the guard ends
// their whole process groups, seen in /proc. The starter plays the agent, whose executable is no
// JavaScript runtime that takes Node's options.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, readFileSync, symlinkSync } from "node:fs";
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

// The process playing the agent. Its executable, as the module sees it, is `refuser`: a program
// that notes each start in refuser.log and refuses every option. It runs `node spawner.mjs` as a
// validator with the time limit given, then waits; "block" then stops its event loop (its own
// timers never fire); "killed-at-start" kills it by SIGKILL the moment the validator's process
// exists, before the spawn call has even returned (its pid noted in started.pid). The run's
// record goes to run.json.
const HOST = [
  'import { writeFileSync } from "node:fs";',
  'import childProcess from "node:child_process";',
  'import { syncBuiltinESMExports } from "node:module";',
  "const [moduleUrl, cwd, timeoutMs, mode] = process.argv.slice(2);",
  "process.execPath = `${cwd}/refuser`;",
  'if (mode === "killed-at-start") {',
  "  const spawn = childProcess.spawn;",
  "  childProcess.spawn = (command, args, options) => {",
  "    const child = spawn(command, args, options);",
  '    if (args.includes("spawner.mjs")) {',
  '      writeFileSync("started.pid", String(child.pid));',
  '      process.kill(process.pid, "SIGKILL");',
  "    }",
  "    return child;",
  "  };",
  "  syncBuiltinESMExports();",
  "}",
  "const { runValidationCommands } = await import(moduleUrl);",
  'runValidationCommands("node spawner.mjs", cwd, { timeoutMs: Number(timeoutMs) }).then((run) =>',
  '  writeFileSync("run.json", JSON.stringify(run)),',
  ");",
  'if (mode === "block") setTimeout(() => { for (;;); }, 100);',
  "setInterval(() => {}, 1000);",
  "",
].join("\n");

/**
 * Starts the host in a fresh project; `env` is added to its environment.
 * @param {number} timeoutMs
 * @param {"wait" | "block" | "killed-at-start"} mode
 * @param {Record<string, string>} [env]
 */
function startHost(timeoutMs, mode, env = {}) {
  const root = tempDir("velmo-guarded-");
  writeFiles(root, {
    ...SPAWNER_FILES,
    "host.mjs": HOST,
    refuser: '#!/bin/sh\necho "$*" >>refuser.log\necho "unknown option: $1" >&2\nexit 9\n',
  });
  chmodSync(path.join(root, "refuser"), 0o755);
  const host = spawn(
    process.execPath,
    [path.join(root, "host.mjs"), MODULE, root, String(timeoutMs), mode],
    { cwd: root, stdio: "ignore", env: { ...process.env, ...env } },
  );
  return { host, root };
}

/** The validator's group leader and child, once both run. @param {string} root */
async function validatorPids(root) {
  const pidsFile = path.join(root, "pids.json");
  assert.ok(await eventually(() => existsSync(pidsFile)), "the validator to start");
  const pids = JSON.parse(readFileSync(pidsFile, "utf8"));
  assert.deepEqual(groupMembers(pids.leader).sort(), [pids.leader, pids.child].sort());
  return pids;
}

/** @param {number} pgid */
function killGroup(pgid) {
  try {
    process.kill(-pgid, "SIGKILL");
  } catch {
    // already ended
  }
}

/** @param {string} root */
const refuserCalls = (root) =>
  existsSync(path.join(root, "refuser.log"))
    ? readFileSync(path.join(root, "refuser.log"), "utf8")
    : "";

test("a validator and its child end when the process that started them is killed", async () => {
  const { host, root } = startHost(600_000, "wait");
  const pids = await validatorPids(root);
  try {
    host.kill("SIGKILL");
    assert.ok(
      await eventually(() => groupMembers(pids.leader).length === 0),
      `alive: ${groupMembers(pids.leader)}`,
    );
    assert.equal(refuserCalls(root), "", "the host's own executable was started");
  } finally {
    killGroup(pids.leader);
  }
});

test("a validator ends past its time limit even when its starter no longer acts", async () => {
  // The starter's own timer cannot fire; the guard's does, after its grace.
  const { host, root } = startHost(1000, "block");
  const pids = await validatorPids(root);
  try {
    assert.ok(
      await eventually(() => groupMembers(pids.leader).length === 0),
      `alive: ${groupMembers(pids.leader)}`,
    );
  } finally {
    killGroup(pids.leader);
    host.kill("SIGKILL");
  }
});

test("a starter killed the moment its validator's process exists: the validator never runs", async () => {
  const { root } = startHost(600_000, "killed-at-start");
  const startedFile = path.join(root, "started.pid");
  assert.ok(await eventually(() => existsSync(startedFile)), "the validator's process to exist");
  const pid = Number(readFileSync(startedFile, "utf8"));
  try {
    assert.ok(
      await eventually(() => groupMembers(pid).length === 0),
      `alive: ${groupMembers(pid)}`,
    );
    assert.equal(existsSync(path.join(root, "pids.json")), false, "the validator ran");
  } finally {
    killGroup(pid);
  }
});

test("no shell for the guard: the validators still run to their time limit, and the record says why", async () => {
  // Only node is on the search path.
  const bin = tempDir("velmo-no-shell-");
  symlinkSync(process.execPath, path.join(bin, "node"));
  const { host, root } = startHost(1000, "wait", { PATH: bin });
  const runFile = path.join(root, "run.json");
  try {
    assert.ok(await eventually(() => existsSync(runFile)), "the run to end");
    const run = JSON.parse(readFileSync(runFile, "utf8"));
    assert.equal(run.results.length, 1);
    assert.equal(run.results[0].timedOut, true);
    assert.equal(run.passed, false);
    assert.match(
      run.unguarded,
      /^Os comandos rodaram sem a proteção que os encerra quando o processo que os iniciou termina: não foi possível iniciar o sh \(.*ENOENT.*\)\.$/,
    );
    assert.equal(refuserCalls(root), "", "the host's own executable was started");
  } finally {
    host.kill("SIGKILL");
    if (existsSync(path.join(root, "pids.json")))
      killGroup(JSON.parse(readFileSync(path.join(root, "pids.json"), "utf8")).leader);
  }
});
