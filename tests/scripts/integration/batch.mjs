// @ts-check
// Plain batches for the integration tests: plans, the host's default routes, the fake agent in
// print mode, and the traces a batch may leave in a repository.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import { installFakeRuvo, readFakeRuvoLog } from "../support/fakeRuvo.mjs";
import { stagedModule, tempDir } from "../support/folders.mjs";
import { git } from "../support/repo.mjs";

export { describeLivePids, livePids } from "../support/processes.mjs";

/** @type {typeof import("../../../scripts/parallel-host/parallelIntegrator.mjs")} */
export const integrator = await import(stagedModule("parallel-host", "parallelIntegrator.mjs"));

// A writer task; `extra` may add dependsOn, outputMode, role...
/**
 * @param {string} id
 * @param {Record<string, unknown>} [extra]
 */
export const writer = (id, extra = {}) => ({
  id,
  objective: `Faça a tarefa ${id}.`,
  outputMode: "changes",
  ...extra,
});

/**
 * @param {{ id: string }[]} tasks
 * @param {string[][]} waves
 * @param {string} [goalId]
 */
export function plainPlan(tasks, waves, goalId = "g1") {
  return {
    mode: "parallel-worktrees",
    goalId,
    targetBranch: "main",
    waves,
    workers: tasks.map((task) => ({ taskId: task.id, task })),
    integration: { builderReviewGate: false },
  };
}

/** @param {{ id: string }[]} tasks */
export function defaultRoutes(tasks) {
  return Object.fromEntries(
    tasks.map((task) => [
      task.id,
      {
        tier: "uncertain",
        classifierSource: "none",
        routerCostUsd: null,
        model: "",
        thinking: "auto",
        routeReason: "modelo padrão do Ruvo",
      },
    ]),
  );
}

// The fake agent with a print scenario: `tasks` maps a task id to its behaviour.
/** @param {{ defaults?: Record<string, unknown>, tasks?: Record<string, unknown> }} [behaviours] */
export function fakeAgent({ defaults = {}, tasks = {} } = {}) {
  return installFakeRuvo(tempDir("velmo-fake-"), { print: { default: defaults, tasks } });
}

export const fakeLog = readFakeRuvoLog;

/**
 * @param {string} repo
 * @param {{ id: string }[]} tasks
 * @param {string[][]} waves
 * @param {{ agent?: string } & import("../../../scripts/parallel-host/parallelIntegrator.mjs").IntegrationOptions} [options]
 */
export async function runBatch(repo, tasks, waves, { agent = fakeAgent(), ...options } = {}) {
  const result = await integrator.runParallelIntegration(plainPlan(tasks, waves), {
    binary: agent,
    repoRoot: repo,
    workerRoutes: defaultRoutes(tasks),
    ...options,
  });
  return { result, agent };
}

/** @param {string} repo */
export const taskBranches = (repo) =>
  git(repo, "branch", "--list", "ruvo-roruvo/*", "--format=%(refname:short)")
    .split("\n")
    .filter(Boolean);
/** @param {string} repo */
export const worktreeFolders = (repo) =>
  git(repo, "worktree", "list", "--porcelain")
    .split("\n")
    .filter((line) => line.startsWith("worktree "))
    .map((line) => line.slice("worktree ".length))
    .filter((folder) => folder !== repo);
/** @param {string} repo */
export const mergeSubjects = (repo) =>
  git(repo, "log", "--merges", "--format=%s", "main").split("\n").filter(Boolean);

// Waits until `check` holds; answers whether it did. The bound is against a hang only: a machine
// ten times slower than an idle one still sees the event in time.
/**
 * @param {() => boolean} check
 * @param {number} [limitMs]
 */
export async function eventually(check, limitMs = 120_000) {
  for (const end = Date.now() + limitMs; Date.now() < end;) {
    if (check()) return true;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return check();
}

// Compares a result with golden/<name> once its run-dependent values are replaced: the repository
// folder, commits and durations. VELMO_UPDATE_GOLDEN=1 rewrites the file.
/**
 * @param {string} name
 * @param {unknown} result
 * @param {string} repo
 */
export function matchesGolden(name, result, repo) {
  const text =
    JSON.stringify(result, (key, value) => (key === "durationMs" ? 0 : value), 2)
      .replaceAll(repo, "<repo>")
      .replace(/\b[0-9a-f]{40}\b/g, "<commit>") + "\n";
  const file = new URL(`golden/${name}`, import.meta.url);
  if (process.env.VELMO_UPDATE_GOLDEN === "1") writeFileSync(file, text);
  assert.equal(text, readFileSync(file, "utf8"), `golden/${name}`);
}

/**
 * @param {string} repo
 * @param {string} goal
 * @param {string} task
 */
export const worktreeOf = (repo, goal, task) =>
  path.join(repo, ".ruvo-roruvo/worktrees", `${goal}-${task}`);
