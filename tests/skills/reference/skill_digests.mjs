// @ts-check
// An independent reference of the skill digests, written from their byte layout alone: for each
// pack folder given on the command line it prints, as one JSON line, the tree digest and import
// digest of every skill the pack's velmo-skill-pack.json declares, and the pack lock. Source
// documents come from the pack folder (the fixtures hold no repository).
import { createHash } from "node:crypto";
import { lstatSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const IMPORT_LABEL = "velmo-skill-import-v1";
const LOCK_LABEL = "velmo-skill-pack-lock-v1";
const DOCUMENTS = [
  "license",
  "license.md",
  "license.txt",
  "copying",
  "copying.md",
  "copying.txt",
  "notice",
  "notice.md",
  "notice.txt",
];
const ZERO = Buffer.from([0]);

/** @param {number} n */
const u64 = (n) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(n));
  return b;
};
/** @param {string} dir */
const names = (dir) => readdirSync(dir, { encoding: "buffer" }).sort(Buffer.compare).map(String);
/** @param {string} name */
const isLicence = (name) =>
  /^(license|copying|notice\.)/.test(name.toLowerCase()) || name.toLowerCase() === "notice";

/**
 * @param {import("node:crypto").Hash} hash
 * @param {string} dir
 * @param {string} relative
 * @param {number} depth
 * @param {Set<string>} own
 */
function walk(hash, dir, relative, depth, own) {
  for (const name of names(dir)) {
    if (depth === 0 && name === ".velmo-skill-import.json") continue;
    const path = join(dir, name);
    const rel = relative === "" ? name : `${relative}/${name}`;
    if (lstatSync(path).isDirectory()) {
      hash.update(Buffer.concat([Buffer.from("directory"), ZERO, Buffer.from(rel), ZERO]));
      walk(hash, path, rel, depth + 1, own);
    } else {
      const content = readFileSync(path);
      hash.update(
        Buffer.concat([
          Buffer.from("file"),
          ZERO,
          Buffer.from(rel),
          ZERO,
          u64(content.length),
          content,
        ]),
      );
      if (depth === 0 && isLicence(name)) own.add(name.toLowerCase());
    }
  }
}

/**
 * @param {string} pack
 * @param {string} folder
 */
function skillDigests(pack, folder) {
  const hash = createHash("sha256");
  /** @type {Set<string>} */
  const own = new Set();
  walk(hash, join(pack, folder), "", 0, own);
  const tree = hash.digest("hex");
  const documents = names(pack).filter(
    (name) =>
      DOCUMENTS.includes(name.toLowerCase()) &&
      !own.has(name.toLowerCase()) &&
      lstatSync(join(pack, name)).isFile() &&
      lstatSync(join(pack, name)).size <= 1048576,
  );
  if (documents.length === 0) return { tree, import: tree };
  const digest = createHash("sha256").update(
    Buffer.concat([Buffer.from(IMPORT_LABEL), ZERO, Buffer.from(tree)]),
  );
  for (const name of documents) {
    const content = readFileSync(join(pack, name));
    digest.update(
      Buffer.concat([
        ZERO,
        Buffer.from("source-document"),
        ZERO,
        Buffer.from(name),
        ZERO,
        u64(content.length),
        content,
      ]),
    );
  }
  return { tree, import: digest.digest("hex") };
}

for (const pack of process.argv.slice(2)) {
  const manifestBytes = readFileSync(join(pack, "velmo-skill-pack.json"));
  const folders = JSON.parse(manifestBytes.toString()).skillFolders;
  const skills = Object.fromEntries(
    folders.map((/** @type {string} */ f) => [f, skillDigests(pack, f)]),
  );
  const lock = createHash("sha256").update(
    Buffer.concat([
      Buffer.from(LOCK_LABEL),
      ZERO,
      Buffer.from(createHash("sha256").update(manifestBytes).digest("hex")),
    ]),
  );
  for (const folder of [...folders].sort((a, b) =>
    Buffer.compare(Buffer.from(a), Buffer.from(b)),
  )) {
    lock.update(
      Buffer.concat([ZERO, Buffer.from(folder), ZERO, Buffer.from(skills[folder].import)]),
    );
  }
  console.log(JSON.stringify({ skills, lock: lock.digest("hex") }));
}
