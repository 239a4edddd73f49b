// @ts-check
// The faults tools/lint.sh must refuse, one row each: `file` (a path of the tree) is rewritten by
// `plant` in a scratch copy and tools/lint.sh is run on that file alone; it must fail naming
// `check` (the text after "lint: failed: "), having passed on the file as it is. A new rule of
// lint.sh gets its row here.

/**
 * @typedef {{ name: string, file: string, plant: (text: string) => string, check: string }}
 *   LintCase
 */

const FLOORS = "an include runs above its folder's floor (see the table in tools/floors.sh)";

/** @type {LintCase[]} */
export const LINT_CASES = [
  {
    name: "a script that calls a module with the wrong argument type",
    file: "scripts/parallel-host/goalWorktree.mjs",
    plant: (text) => `${text}\nexport const headOf = () => runGit("rev-parse HEAD", ".");\n`,
    check: "TypeScript on the JSDoc types of scripts/ and tests/",
  },
  {
    name: "a test support module whose JSDoc type does not hold",
    file: "tests/scripts/support/folders.mjs",
    plant: (text) => `${text}\n/** @type {number} */\nexport const count = "3";\n`,
    check: "TypeScript on the JSDoc types of scripts/ and tests/",
  },
  {
    name: "an unformatted script",
    file: "scripts/extensions/pipelinePrograms.mjs",
    plant: (text) => `${text}\nexport const   spaced = [1,2];\n`,
    check: "Prettier on scripts/ and tests/ (run tools/lint.sh --fix)",
  },
  {
    name: "a script that uses a name declared nowhere",
    file: "scripts/parallel-host/goalValidation.mjs",
    plant: (text) => `${text}\nexport const late = () => notDefinedAnywhere;\n`,
    check: "ESLint on scripts/ and tests/",
  },
  {
    name: "a page component of 151 lines",
    file: "frontend/src/logins/LoginDialog.tsx",
    plant: (text) => `${text}\n${pageComponent(151)}\n`,
    check: "ESLint",
  },
  {
    name: "a script function of 151 lines",
    file: "scripts/extensions/goalOptions.mjs",
    plant: (text) => `${text}\n${scriptFunction(151)}\n`,
    check: "ESLint on scripts/ and tests/",
  },
  {
    name: "a page folder that imports one on a higher floor",
    file: "frontend/src/ui/Modal.tsx",
    plant: (text) =>
      `import { SessionOpener } from "../session";\nexport const planted = SessionOpener;\n${text}`,
    check: "ESLint",
  },
  {
    name: "the command layer including an area above it",
    file: "src/lib/dispatch.cpp",
    plant: (text) => `${text}#include "catalog/catalog.hpp"\n`,
    check: FLOORS,
  },
  {
    name: "the ground floor including the platform above it",
    file: "src/text/unicode.hpp",
    plant: (text) => `${text}#include "platform/fd.hpp"\n`,
    check: FLOORS,
  },
  {
    name: "the application including a header inside an area instead of its face",
    file: "src/app/states.cpp",
    plant: (text) => `${text}#include "skills/skills.hpp"\n`,
    check: FLOORS,
  },
  {
    name: "the application including the Builder's inside instead of its face",
    file: "src/app/states.cpp",
    plant: (text) => `${text}#include "parallel/runner.hpp"\n`,
    check: FLOORS,
  },
  {
    name: "the application including the agent runtime's inside instead of its face",
    file: "src/app/run.cpp",
    plant: (text) => `${text}#include "ruvo/process_state.hpp"\n`,
    check: FLOORS,
  },
  {
    name: "an area including another area beside it",
    file: "src/mcp/files.cpp",
    plant: (text) => `${text}#include "skills/skills.hpp"\n`,
    check: FLOORS,
  },
  {
    name: "an area including the agent runtime beyond its discovery",
    file: "src/skills/listing.cpp",
    plant: (text) => `${text}#include "ruvo/commands.hpp"\n`,
    check: FLOORS,
  },
];

/**
 * A view component of `lines` lines, from its `function` line to its closing brace, that breaks
 * no other rule.
 * @param {number} lines
 */
function pageComponent(lines) {
  const body = Array.from({ length: lines - 4 }, (_, i) => `  items.push(${i});`);
  return [
    "export function Planted() {",
    "  const items: number[] = [];",
    ...body,
    "  return <p>{items.length}</p>;",
    "}",
  ].join("\n");
}

/**
 * A script function of `lines` lines, from its `function` line to its closing brace, that breaks
 * no other rule.
 * @param {number} lines
 */
function scriptFunction(lines) {
  const body = Array.from({ length: lines - 4 }, (_, i) => `  items.push(${i});`);
  return [
    "export function planted() {",
    "  /** @type {number[]} */ const items = [];",
    ...body,
    "  return items.length;",
    "}",
  ].join("\n");
}
