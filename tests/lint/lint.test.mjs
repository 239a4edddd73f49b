// @ts-check
// tools/lint.sh on a scratch copy of the tree: it passes on each file of cases.mjs as the tree
// has it, and fails on the file with the case's fault planted, naming the check that caught it.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import {
  cpSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

import { LINT_CASES } from "./cases.mjs";

const source = fileURLToPath(new URL("../../", import.meta.url));
// What the checks read: the script itself, the sources and the formatters' settings. The
// installed packages are linked, not copied.
const COPIED = ["tools", "src", "scripts", "tests", "frontend", ".clang-format"];
const LINKED = ["frontend/node_modules", "scripts/node_modules", "tests/scripts/node_modules"];

function scratchCopy() {
  const root = mkdtempSync(path.join(tmpdir(), "velmo-lint-"));
  const files = execFileSync(
    "git",
    ["ls-files", "--cached", "--others", "--exclude-standard", "-z", "--", ...COPIED],
    { cwd: source, encoding: "utf8" },
  )
    .split("\0")
    .filter((file) => file !== "");
  for (const file of files) {
    mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    try {
      cpSync(path.join(source, file), path.join(root, file));
    } catch {
      // listed but deleted in the working tree
    }
  }
  for (const folder of LINKED) symlinkSync(path.join(source, folder), path.join(root, folder));
  return root;
}

const root = scratchCopy();
after(() => rmSync(root, { recursive: true, force: true }));

/** @param {string[]} files */
function lint(...files) {
  const run = spawnSync("bash", ["tools/lint.sh", ...files], { cwd: root, encoding: "utf8" });
  return { status: run.status, output: `${run.stdout}${run.stderr}` };
}

// Every case's file as the tree has it passes (one run over all of them: each run of the checks
// costs the type-aware ESLint and tsc over a whole project), so a case's failure is its fault's.
test("the case files pass before their faults", () => {
  const clean = lint(...new Set(LINT_CASES.map(({ file }) => file)));
  assert.equal(clean.status, 0, clean.output);
});

for (const { name, file, plant, check } of LINT_CASES) {
  test(name, () => {
    const target = path.join(root, file);
    const original = readFileSync(target, "utf8");

    const planted = plant(original);
    assert.notEqual(planted, original, "the case plants nothing");
    writeFileSync(target, planted);
    try {
      const run = lint(file);
      assert.equal(run.status, 1, run.output);
      assert.ok(run.output.includes(`lint: failed: ${check}`), run.output);
    } finally {
      writeFileSync(target, original);
    }
  });
}
