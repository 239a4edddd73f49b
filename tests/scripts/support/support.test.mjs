// The test support itself: isolated repositories and the fake agent installed from Node.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import { installFakeRuvo, readFakeRuvoLog } from "./fakeRuvo.mjs";
import { dataFolder, tempDir } from "./folders.mjs";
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
