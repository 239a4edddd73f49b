// @ts-check
// The Builder host entry run as the native runner runs it: a Node process with the staged
// desktopParallelHost.mjs, the request on its stdin and the cancel marker as its argument.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { stagedModule } from "../support/folders.mjs";

export const HOST = fileURLToPath(stagedModule("parallel-host", "desktopParallelHost.mjs"));
const TEST_HOST = fileURLToPath(new URL("testHost.mjs", import.meta.url));

// Runs the host once. `input` is a request (serialised here) or raw text. `variant` names a
// testHost.mjs variant that runs the same main with one test override. Answers the exit status,
// the raw streams and the parsed result.
/**
 * @param {unknown} input
 * @param {{ marker?: string, env?: Record<string, string>, cwd?: string, variant?: string }} [options]
 * @returns {Promise<{ status: number | null, signal: NodeJS.Signals | null, stdout: string,
 *   stderr: string, result: any }>} `result` is the parsed stdout, undefined when it is not JSON
 */
export function runHost(input, { marker = "", env = {}, cwd = process.cwd(), variant } = {}) {
  const script = variant ? TEST_HOST : HOST;
  const child = spawn(process.execPath, [script, marker], {
    cwd,
    env: { ...process.env, ...env, ...(variant ? { VELMO_TEST_HOST_VARIANT: variant } : {}) },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  child.stdout.setEncoding("utf8").on("data", (chunk) => (stdout += chunk));
  child.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
  child.stdin.end(typeof input === "string" ? input : JSON.stringify(input));
  return new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("close", (status, signal) => {
      let result;
      try {
        result = JSON.parse(stdout);
      } catch {
        result = undefined;
      }
      resolve({ status, signal, stdout, stderr, result });
    });
  });
}

// A plain request of writers t1..tn in one wave each pair, for `repo` and the agent `binary`.
/**
 * @param {string} repo
 * @param {string} binary
 * @param {Record<string, unknown>} [overrides]
 */
export function request(repo, binary, overrides = {}) {
  const tasks = [
    { id: "t1", objective: "Faça a tarefa t1.", outputMode: "changes", skills: [] },
    { id: "t2", objective: "Faça a tarefa t2.", outputMode: "changes", skills: [] },
  ];
  return {
    goalId: "g1",
    requestedAt: 1_700_000_000_000,
    cwd: repo,
    binary,
    tasks,
    taskIds: tasks.map((task) => task.id),
    waves: [["t1", "t2"]],
    builderMode: false,
    validators: [],
    goalContext: null,
    ...overrides,
  };
}

// A Builder request: two chained writers, then a review and a testing reviewer.
/**
 * @param {string} repo
 * @param {string} binary
 * @param {Record<string, unknown>} [overrides]
 */
export function builderRequest(repo, binary, overrides = {}) {
  const tasks = [
    {
      id: "t1",
      objective: "Escreva a primeira parte.",
      outputMode: "changes",
      role: "implementation",
      skills: [],
    },
    {
      id: "t2",
      objective: "Escreva a segunda parte.",
      outputMode: "changes",
      role: "implementation",
      skills: [],
      dependsOn: ["t1"],
    },
    {
      id: "t3",
      objective: "Revise o candidato.",
      outputMode: "analysis",
      role: "review",
      skills: [],
      dependsOn: ["t1", "t2"],
    },
    {
      id: "t4",
      objective: "Teste o candidato.",
      outputMode: "analysis",
      role: "testing",
      skills: [],
      dependsOn: ["t1", "t2"],
    },
  ];
  return request(repo, binary, {
    tasks,
    taskIds: tasks.map((task) => task.id),
    waves: [["t1"], ["t2"], ["t3", "t4"]],
    builderMode: true,
    ...overrides,
  });
}

// One host run's stdout: one compact line, nothing before or after.
/** @param {{ status: number | null, stderr: string, stdout: string, result: unknown }} run */
export function assertOneResult(run) {
  assert.equal(run.status, 0, run.stderr);
  assert.notEqual(run.result, undefined, `stdout is not one JSON document: ${run.stdout}`);
  assert.equal(run.stdout, JSON.stringify(run.result));
}

// Compares a host's stdout with golden/<name> once run-dependent values are replaced: the
// repository folder, commits, times and durations. VELMO_UPDATE_GOLDEN=1 rewrites the file.
/**
 * @param {string} name
 * @param {{ stdout: string }} run
 * @param {string} repo
 */
export function matchesGolden(name, run, repo) {
  const timed = new Set(["durationMs", "startedAt", "finishedAt"]);
  const text =
    JSON.stringify(JSON.parse(run.stdout), (key, value) => (timed.has(key) ? 0 : value), 2)
      .replaceAll(repo, "<repo>")
      .replace(/\b[0-9a-f]{40}\b/g, "<commit>") + "\n";
  const file = new URL(`golden/${name}`, import.meta.url);
  if (process.env.VELMO_UPDATE_GOLDEN === "1") writeFileSync(file, text);
  assert.equal(text, readFileSync(file, "utf8"), `golden/${name}`);
}

// A `git` stand-in for the front of PATH: logs each call to `<dir>/git.log`, then runs git.
/** @param {string} dir */
export function gitRecorder(dir) {
  const realGit = (process.env.PATH ?? "")
    .split(path.delimiter)
    .map((folder) => path.join(folder, "git"))
    .find((candidate) => {
      try {
        readFileSync(candidate);
        return true;
      } catch {
        return false;
      }
    });
  const log = path.join(dir, "git.log");
  writeFileSync(log, "");
  writeFileSync(
    path.join(dir, "git"),
    `#!/bin/sh\necho "$*" >> '${log}'\nexec '${realGit}' "$@"\n`,
    { mode: 0o755 },
  );
  return { PATH: `${dir}${path.delimiter}${process.env.PATH}`, log };
}
