// The workspace fingerprint: what changes it, what does not, and the workspaces it refuses.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  closeSync,
  ftruncateSync,
  mkdirSync,
  openSync,
  renameSync,
  symlinkSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { stagedModule, tempDir, writeFiles } from "../support/folders.mjs";

const modulePath = stagedModule("parallel-host", "goalValidation.mjs");
const { fingerprintWorkspace } = await import(modulePath);

function workspace() {
  const root = tempDir("velmo-workspace-");
  writeFiles(root, {
    "a.txt": "a\n",
    "B.txt": "b\n",
    "å.txt": "å\n",
    "z.txt": "z\n",
    "src/c.txt": "c\n",
    "empty.txt": "",
  });
  return root;
}

function sparseFile(file, bytes) {
  const fd = openSync(file, "w");
  ftruncateSync(fd, bytes);
  closeSync(fd);
}

const MIB = 1024 * 1024;

test("ignored folders at any depth, times and empty folders leave the digest alone; a rename does not", () => {
  const root = workspace();
  const first = fingerprintWorkspace(root);
  assert.equal(first.algorithm, "sha256");
  assert.match(first.digest, /^[0-9a-f]{64}$/);
  assert.deepEqual([first.files, first.bytes], [6, 11]);

  writeFiles(root, {
    "node_modules/x/index.js": "x",
    "src/deep/DIST/bundle.js": "d",
    "src/deep/Node_Modules/y.js": "y",
    ".git/HEAD": "ref",
    "target/out": "t",
  });
  mkdirSync(path.join(root, "src/empty"));
  symlinkSync("/etc/passwd", path.join(root, "node_modules/link"));
  utimesSync(path.join(root, "a.txt"), new Date(2001, 1, 1), new Date(2001, 1, 1));
  assert.deepEqual(fingerprintWorkspace(root), first);

  renameSync(path.join(root, "src/c.txt"), path.join(root, "src/d.txt"));
  const renamed = fingerprintWorkspace(root);
  assert.notEqual(renamed.digest, first.digest);
  assert.deepEqual([renamed.files, renamed.bytes], [6, 11]);
});

test("the digest is SHA-256 over each file's path, NUL, bytes and NUL in walk order, whatever the sizes", () => {
  // Files smaller and larger than any read buffer, a long name, an empty file.
  const pattern = (size, seed) =>
    Buffer.from(Array.from({ length: size }, (_, i) => (i * 31 + seed) % 251));
  const files = [
    ["a.bin", pattern(MIB - 4, 1)],
    ["b/c.bin", pattern(2 * MIB + 7, 2)],
    ["b/e.txt", Buffer.from("é\n")],
    [`d-${"n".repeat(200)}.txt`, Buffer.alloc(0)],
  ];
  const root = tempDir("velmo-workspace-");
  mkdirSync(path.join(root, "b"));
  for (const [name, bytes] of files) writeFileSync(path.join(root, name), bytes);

  const expected = createHash("sha256");
  for (const [name, bytes] of files)
    expected.update(Buffer.concat([Buffer.from(`${name}\0`), bytes, Buffer.alloc(1)]));
  assert.deepEqual(fingerprintWorkspace(root), {
    algorithm: "sha256",
    digest: expected.digest("hex"),
    files: 4,
    bytes: 3 * MIB + 6,
  });
});

test("the digest does not follow the process locale", () => {
  const root = workspace();
  const script = `import { fingerprintWorkspace } from ${JSON.stringify(modulePath)};
    process.stdout.write(fingerprintWorkspace(${JSON.stringify(root)}).digest);`;
  const digests = ["C", "pt_BR.UTF-8", "sv_SE.UTF-8"].map((locale) =>
    execFileSync(process.execPath, ["--input-type=module", "-e", script], {
      env: { ...process.env, LC_ALL: locale, LANG: locale },
      encoding: "utf8",
    }),
  );
  assert.deepEqual(digests, Array(3).fill(fingerprintWorkspace(root).digest));
});

test("a link, a file over 128 MiB, 50,001 files or more than 1 GiB cannot be proven", () => {
  const linked = workspace();
  symlinkSync("a.txt", path.join(linked, "src/link"));
  assert.throws(() => fingerprintWorkspace(linked), {
    message: "Não foi possível provar o workspace: link simbólico não suportado em src/link.",
  });

  const large = workspace();
  sparseFile(path.join(large, "src/big.bin"), 129 * MIB);
  assert.throws(() => fingerprintWorkspace(large), {
    message: "Não foi possível provar o workspace: src/big.bin excede 128 MiB.",
  });

  const many = tempDir("velmo-workspace-");
  for (let folder = 0; folder < 50; folder += 1) {
    mkdirSync(path.join(many, `d${folder}`));
    for (let file = 0; file < 1000; file += 1)
      closeSync(openSync(path.join(many, `d${folder}`, `f${file}`), "w"));
  }
  writeFileSync(path.join(many, "one-more"), "");
  assert.throws(() => fingerprintWorkspace(many), {
    message: "Não foi possível provar o workspace: limite de 50.000 arquivos excedido.",
  });

  const heavy = tempDir("velmo-workspace-");
  for (let file = 0; file < 9; file += 1) sparseFile(path.join(heavy, `part${file}`), 120 * MIB);
  assert.throws(() => fingerprintWorkspace(heavy), {
    message: "Não foi possível provar o workspace: limite de 1 GiB excedido.",
  });
});
