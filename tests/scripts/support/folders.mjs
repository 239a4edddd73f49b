// @ts-check
// Temporary folders for the script tests: plain, skill and data folders, and the staged modules.
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

/** @type {string[]} */
const made = [];
process.on("exit", () => {
  for (const folder of made) rmSync(folder, { recursive: true, force: true });
});

// A fresh folder removed when the test process exits.
export function tempDir(prefix = "velmo-script-test-") {
  const folder = realpathSync(mkdtempSync(path.join(tmpdir(), prefix)));
  made.push(folder);
  return folder;
}

// Writes files (relative path → text) below `root`, creating folders.
/**
 * @param {string} root
 * @param {Record<string, string>} files
 */
export function writeFiles(root, files) {
  for (const [relative, text] of Object.entries(files)) {
    const file = path.join(root, relative);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
  }
}

// A skills folder holding `<name>/SKILL.md` for each name → text.
/** @param {Record<string, string>} skills */
export function makeSkillRoot(skills) {
  const root = tempDir("velmo-skills-");
  for (const [name, text] of Object.entries(skills))
    writeFiles(root, { [`${name}/SKILL.md`]: text });
  return root;
}

// A home and data folder for a child process: {HOME, XDG_DATA_HOME} to add to its environment.
export function dataFolder() {
  const home = tempDir("velmo-data-");
  const data = path.join(home, ".local/share");
  mkdirSync(data, { recursive: true });
  return { HOME: home, XDG_DATA_HOME: data };
}

// The staged module `<build>/scripts/<folder>/<name>`, as a URL for import().
/**
 * @param {string} folder
 * @param {string} name
 */
export function stagedModule(folder, name) {
  const root = process.env.VELMO_SCRIPTS_DIR;
  if (!root) throw new Error("VELMO_SCRIPTS_DIR is not set: run the script tests through ctest");
  return pathToFileURL(path.join(root, folder, name)).href;
}
