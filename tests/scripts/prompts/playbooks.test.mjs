// Playbooks read from the project's and the user's skill folders.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { makeSkillRoot, stagedModule, tempDir } from "../support/folders.mjs";

const { loadParallelTaskPlaybooks } = await import(
  stagedModule("parallel-host", "parallelIntegrator.mjs")
);
const { isSkillFolderName } = await import(stagedModule("parallel-host", "limits.gen.mjs"));
const { MAX_SKILL_FILE_CHARS } = await import(stagedModule("parallel-host", "workerPrompts.mjs"));
const { PARALLEL_ROLE_SKILLS } = await import(
  stagedModule("extensions", "ruvo-studio-goal-extension.mjs")
);

const BRIVO_PACK = path.join(import.meta.dirname, "../../../packs/brivo-dev-team");

test("the first four valid names, in request order; absent ones are listed missing", () => {
  const root = makeSkillRoot({ a: "A", b: "B", c: "C", d: "D", e: "E", "x.y_z-1": "X" });
  const result = loadParallelTaskPlaybooks(
    { skills: ["a", "../b", "a/b", 7, "b", "x.y_z-1", "nope", "c", "d"] },
    [root],
  );
  assert.deepEqual(result, {
    loaded: [
      { id: "a", content: "A" },
      { id: "b", content: "B" },
      { id: "x.y_z-1", content: "X" },
    ],
    missing: ["nope"],
  });
  // "." and ".." would name the skills folder itself or its parent: refused like "../b", so
  // they neither read the root's own SKILL.md nor take one of the four places.
  const dots = loadParallelTaskPlaybooks({ skills: [".", "..", "a"] }, [path.join(root, "a")]);
  assert.deepEqual(dots, { loaded: [], missing: ["a"] });
});

test("skill names follow the back end's folder-name rule", () => {
  const cases = [
    ["a", true],
    ["x.y_z-1", true],
    ["...", true],
    [".hidden", true],
    ["a".repeat(100), true],
    ["a".repeat(101), false],
    ["", false],
    [".", false],
    ["..", false],
    ["a/b", false],
    ["a b", false],
    ["ção", false],
    [7, false],
    [null, false],
  ];
  for (const [name, valid] of cases) assert.equal(isSkillFolderName(name), valid, String(name));
});

test("8,000 characters per skill and 16,000 per task", () => {
  const root = makeSkillRoot({ one: "1".repeat(9000), two: "2".repeat(9000), three: "3" });
  const result = loadParallelTaskPlaybooks({ skills: ["one", "two", "three"] }, [root]);
  assert.deepEqual(
    result.loaded.map((p) => [p.id, p.content.length]),
    [
      ["one", 8000],
      ["two", 8000],
    ],
  );
  assert.deepEqual(result.missing, ["three"]);

  const partial = makeSkillRoot({
    big: "b".repeat(9000),
    mid: "m".repeat(7000),
    last: "l".repeat(5000),
  });
  const cut = loadParallelTaskPlaybooks({ skills: ["big", "mid", "last"] }, [partial]);
  assert.deepEqual(
    cut.loaded.map((p) => p.content.length),
    [8000, 7000, 1000],
  );
});

test("the project's skill comes before the user's, and front matter is removed", () => {
  const project = makeSkillRoot({
    shared: "---\nname: shared\ndescription: x\n---\n\n  Projeto.  \n",
  });
  const user = makeSkillRoot({ shared: "Usuário.", own: "---\r\n---\r\nDo usuário." });
  const result = loadParallelTaskPlaybooks({ skills: ["shared", "own"] }, [
    7,
    path.join(tempDir(), "none"),
    project,
    user,
  ]);
  assert.deepEqual(result.loaded, [
    { id: "shared", content: "Projeto." },
    { id: "own", content: "Do usuário." },
  ]);
  const unclosed = makeSkillRoot({ s: "---\nsem fim\n" });
  assert.equal(
    loadParallelTaskPlaybooks({ skills: ["s"] }, [unclosed]).loaded[0].content,
    "---\nsem fim",
  );
});

test("links, files over 1 MiB, disabled and absent skills fall through to the next root or go missing", () => {
  const project = makeSkillRoot({ exact: "a".repeat(1024 * 1024) });
  const outside = makeSkillRoot({ target: "Fora do projeto." });
  mkdirSync(path.join(project, "linked"));
  symlinkSync(path.join(outside, "target/SKILL.md"), path.join(project, "linked/SKILL.md"));
  symlinkSync(path.join(outside, "target"), path.join(project, "folderLink"));
  mkdirSync(path.join(project, "large"));
  writeFileSync(path.join(project, "large/SKILL.md"), Buffer.alloc(1024 * 1024 + 1, 97));
  mkdirSync(path.join(project, "disabled"));
  writeFileSync(path.join(project, "disabled/SKILL.md.ruvo-disabled"), "x");
  const user = makeSkillRoot({ large: "Do usuário." });

  const result = loadParallelTaskPlaybooks(
    { skills: ["linked", "folderLink", "large", "disabled"] },
    [project, user],
  );
  assert.deepEqual(result, {
    loaded: [{ id: "large", content: "Do usuário." }],
    missing: ["linked", "folderLink", "disabled"],
  });
  const exact = loadParallelTaskPlaybooks({ skills: ["exact", "absent"] }, [project]);
  assert.deepEqual([exact.loaded[0].content.length, exact.missing], [8000, ["absent"]]);
  assert.deepEqual(
    loadParallelTaskPlaybooks({ skills: ["exact"] }, [path.join(project, "folderLink")]).missing,
    ["exact"],
  );
});

// The built-in pack as a user imports it: each skill is a guide with the parts a worker follows,
// within one skill's budget, and every role's skills reach its worker whole (the task's budget is
// shared by up to three skills).
test("the built-in pack's role skills reach each role's worker whole", () => {
  const manifest = JSON.parse(readFileSync(path.join(BRIVO_PACK, "velmo-skill-pack.json"), "utf8"));
  for (const folder of manifest.skillFolders) {
    const text = readFileSync(path.join(BRIVO_PACK, folder, "SKILL.md"), "utf8");
    assert.match(text, new RegExp(`^---\nname: ${folder.replace(/^\d+-/, "")}\n`), folder);
    for (const part of ["Papel", "Quando agir", "Passos", "Verificações", "Entrega"])
      assert.match(text, new RegExp(`^## ${part}$`, "m"), `${folder}: ${part}`);
    const { loaded } = loadParallelTaskPlaybooks({ skills: [folder] }, [BRIVO_PACK]);
    assert.ok(loaded[0].content.length < MAX_SKILL_FILE_CHARS, folder);
  }
  for (const [role, skills] of Object.entries(PARALLEL_ROLE_SKILLS)) {
    const { loaded, missing } = loadParallelTaskPlaybooks({ skills }, [BRIVO_PACK]);
    assert.deepEqual(missing, [], role);
    for (const { id, content } of loaded) {
      const text = readFileSync(path.join(BRIVO_PACK, id, "SKILL.md"), "utf8");
      assert.ok(text.trimEnd().endsWith(content), `${role}: ${id} was cut`);
    }
  }
});
