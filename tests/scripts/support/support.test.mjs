// The test support itself: isolated repositories, the fake agent installed from Node and the
// listed processes still running.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { installFakeRuvo, readFakeRuvoLog } from "./fakeRuvo.mjs";
import { dataFolder, tempDir } from "./folders.mjs";
import { livePids } from "./processes.mjs";
import { git, makeRepo } from "./repo.mjs";

test("repositories see no global configuration and have one commit on main", () => {
  assert.equal(process.env.GIT_CONFIG_GLOBAL, "/dev/null");
  const repo = makeRepo();
  assert.equal(git(repo, "symbolic-ref", "--short", "HEAD"), "main");
  assert.equal(git(repo, "rev-list", "--count", "HEAD"), "1");
  assert.deepEqual(
    git(repo, "config", "--show-origin", "--get-regexp", "^user\\.")
      .split("\n")
      .map((l) => l.split("\t")[0]),
    ["file:.git/config", "file:.git/config"],
  );
});

test("the fake agent answers through its wrapper and logs each call", () => {
  const dir = tempDir();
  const data = dataFolder();
  const wrapper = installFakeRuvo(dir, { config: { dir: data.XDG_DATA_HOME } });
  const answer = execFileSync(wrapper, ["config", "path"], {
    encoding: "utf8",
    env: { ...process.env, ...data },
  });
  assert.equal(answer, `${data.XDG_DATA_HOME}\n`);
  const log = readFakeRuvoLog(wrapper);
  assert.equal(log.length, 1);
  assert.deepEqual(log[0].args, ["config", "path"]);
});

test("a listed pid counts as running only while it names a process that ran when it was listed", async () => {
  // The process under a listed pid first seen after the list was written: the kernel may have
  // handed the number out again, to a process that started later.
  const later = spawn("sleep", ["60"], { stdio: "ignore" });
  try {
    await new Promise((resolve) => later.on("spawn", resolve));
    const before = new Date(Date.now() - 60_000);
    const reused = path.join(tempDir(), "pids");
    writeFileSync(reused, `${later.pid}\n`);
    utimesSync(reused, before, before);
    assert.deepEqual(livePids(reused), []);
    const file = path.join(tempDir(), "pids");
    writeFileSync(file, `${later.pid}\n`);
    assert.deepEqual(livePids(file), [String(later.pid)]);
  } finally {
    later.kill("SIGKILL");
  }
});
