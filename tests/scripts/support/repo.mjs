// @ts-check
// Temporary git repositories for the script tests. Importing this module points git at
// no global or system configuration and at a temporary HOME, for this process and every child it
// starts, so no developer's hooks, signing or aliases reach a test.
import { execFileSync } from "node:child_process";

import { tempDir, writeFiles } from "./folders.mjs";

process.env.GIT_CONFIG_GLOBAL = "/dev/null";
process.env.GIT_CONFIG_NOSYSTEM = "1";
process.env.HOME = tempDir("velmo-home-");
for (const name of [
  "GIT_AUTHOR_NAME",
  "GIT_AUTHOR_EMAIL",
  "GIT_COMMITTER_NAME",
  "GIT_COMMITTER_EMAIL",
  "GIT_DIR",
  "GIT_WORK_TREE",
]) {
  delete process.env[name];
}

// Runs git in `cwd` and answers its trimmed standard output; throws when git fails.
/**
 * @param {string} cwd
 * @param {...string} args
 */
export function git(cwd, ...args) {
  return execFileSync("git", args, {
    cwd,
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  }).trim();
}

// A repository on branch main with a local identity and one commit holding `files`, in a new
// temporary folder or in the existing folder `root`. `identity: false` leaves the identity out
// (and forbids git from guessing one).
/**
 * @param {{ files?: Record<string, string>, identity?: boolean, root?: string }} [options]
 */
export function makeRepo({
  files = { "README.md": "repo\n" },
  identity = true,
  root = tempDir("velmo-repo-"),
} = {}) {
  git(root, "init", "-q", "-b", "main");
  git(root, "config", "user.name", "Velmo Test");
  git(root, "config", "user.email", "test@velmo.invalid");
  writeFiles(root, files);
  git(root, "add", "-A");
  git(root, "commit", "-q", "-m", "initial");
  if (!identity) {
    git(root, "config", "--unset", "user.name");
    git(root, "config", "--unset", "user.email");
    git(root, "config", "user.useConfigOnly", "true");
  }
  return root;
}

// Writes `files` in `cwd` (a repository or worktree) and commits them; answers the new commit.
/**
 * @param {string} cwd
 * @param {Record<string, string>} files
 * @param {string} [message]
 */
export function commitFiles(cwd, files, message = "change") {
  writeFiles(cwd, files);
  git(cwd, "add", "-A");
  git(cwd, "commit", "-q", "-m", message);
  return git(cwd, "rev-parse", "HEAD");
}
