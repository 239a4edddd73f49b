// @ts-check
// The one way the Builder host calls git: a direct process call without a shell, untranslated
// messages, never a terminal prompt or an editor, a time limit and a bounded output; the failure
// records every git operation answers with; the checks of text that becomes a git argument.
import { spawnSync } from "node:child_process";
import { existsSync, realpathSync } from "node:fs";
import path from "node:path";

import { cutText } from "./goalValidation.mjs";

/**
 * A refused or failed operation; some carry more fields (output, branch, path...).
 * @typedef {{ ok: false, reason: string, message: string, [field: string]: unknown }} Failure
 * @typedef {{ ok: boolean, status: number | null, stdout: string, stderr: string, output: string,
 *   error: (Error & { code?: string }) | null }} GitRun
 */

const DEFAULT_GIT_TIMEOUT_MS = 30_000;
const DEFAULT_GIT_LONG_TIMEOUT_MS = 120_000;
let gitTimeoutMs = DEFAULT_GIT_TIMEOUT_MS;
let gitLongTimeoutMs = DEFAULT_GIT_LONG_TIMEOUT_MS;

const GIT_MAX_BUFFER = 8 * 1024 * 1024;
const GIT_OUTPUT_CAP = 8000;
const TRUNCATION_LINE = "\n[saída truncada pelo limite do Roruvo]";
const COMMIT_PATTERN = /^[0-9a-f]{40,64}$/i;

// Shortens the git time limits for tests; called with nothing it restores the shipped limits.
// The host never calls it.
/** @param {{ timeoutMs?: number, longTimeoutMs?: number }} [limits] */
export function setGitTimeoutsForTests({ timeoutMs, longTimeoutMs } = {}) {
  gitTimeoutMs = timeoutMs ?? DEFAULT_GIT_TIMEOUT_MS;
  gitLongTimeoutMs = longTimeoutMs ?? DEFAULT_GIT_LONG_TIMEOUT_MS;
}

// The limit of the calls that write a worktree or move a branch: adding and removing worktrees,
// merges and promotions.
export function longGitTimeoutMs() {
  return gitLongTimeoutMs;
}

/** @param {string} text */
function capOutput(text) {
  return text.length > GIT_OUTPUT_CAP ? cutText(text, GIT_OUTPUT_CAP) + TRUNCATION_LINE : text;
}

// One git call: no shell, untranslated messages, never a terminal prompt or an editor.
/**
 * @param {string[]} args
 * @param {string} cwd
 * @param {number} [timeoutMs]
 * @returns {GitRun}
 */
export function runGit(args, cwd, timeoutMs = gitTimeoutMs) {
  const env = {
    ...process.env,
    LC_ALL: "C",
    LANGUAGE: "C",
    GIT_TERMINAL_PROMPT: "0",
    GIT_MERGE_AUTOEDIT: "no",
  };
  const run = spawnSync("git", args, {
    cwd,
    env,
    encoding: "utf8",
    timeout: timeoutMs,
    maxBuffer: GIT_MAX_BUFFER,
    stdio: ["ignore", "pipe", "pipe"],
    windowsHide: true,
  });
  const stdout = typeof run.stdout === "string" ? run.stdout : "";
  const stderr = typeof run.stderr === "string" ? run.stderr : "";
  const output = [stdout, stderr]
    .filter((text) => text.trim() !== "")
    .join("\n")
    .trim();
  return {
    ok: !run.error && run.status === 0,
    status: run.status ?? null,
    stdout,
    stderr,
    output: capOutput(output),
    error: run.error ?? null,
  };
}

/**
 * @param {string} reason
 * @param {string} message
 * @param {Record<string, unknown>} [extra]
 * @returns {Failure}
 */
export function failure(reason, message, extra = {}) {
  return { ok: false, reason, message, ...extra };
}

// A missing git or a call past its time limit, in every operation; null for any other outcome.
/**
 * @param {GitRun} run
 * @param {string} message
 */
export function processFailure(run, message) {
  const code = run.error?.code;
  if (code === "ENOENT")
    return failure("git-unavailable", "O executável git não foi encontrado no PATH.");
  if (code === "ETIMEDOUT")
    return failure("git-timeout", `O git excedeu o tempo limite: ${message}`);
  return null;
}

/**
 * @param {GitRun} run
 * @param {string} reason
 * @param {string} message
 */
export function gitProcessFailure(run, reason, message) {
  return processFailure(run, message) ?? failure(reason, message, { output: run.output });
}

/** @param {string} value */
export function canonicalPath(value) {
  const absolute = path.resolve(value);
  try {
    return realpathSync(absolute);
  } catch {
    return absolute;
  }
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
export function isNonBlankText(value) {
  return typeof value === "string" && value.trim() !== "";
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
export function isCommit(value) {
  return typeof value === "string" && COMMIT_PATTERN.test(value);
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
export function isSafeRefText(value) {
  return isNonBlankText(value) && !value.startsWith("-") && !value.includes("@{");
}

/**
 * @param {unknown} value
 * @returns {value is string}
 */
export function existingFolderText(value) {
  return isNonBlankText(value) && existsSync(value);
}

/**
 * @param {string} ref
 * @param {string} cwd
 */
export function verifies(ref, cwd) {
  return runGit(["rev-parse", "--verify", "--quiet", ref], cwd);
}

/**
 * @param {string} ancestor
 * @param {string} descendant
 * @param {string} cwd
 */
export function isAncestor(ancestor, descendant, cwd) {
  return runGit(["merge-base", "--is-ancestor", ancestor, descendant], cwd);
}
