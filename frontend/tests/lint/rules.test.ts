// @module-tag heavy
// The page's own lint rules (eslint.config.js, lint/floors.js) on planted faults beyond the two
// that tests/lint plants through tools/lint.sh (a 151-line component, an upward import): each
// file of the table passes as the tree has it and fails with its fault planted, on the rule named.
import { readFileSync } from "node:fs";
import path from "node:path";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const FRONTEND = path.resolve(__dirname, "../..");
const eslint = new ESLint({ cwd: FRONTEND });

/** A component of `lines` lines, from its `function` line to its closing brace, that breaks no other rule. */
function component(lines: number): string {
  const body = Array.from({ length: lines - 4 }, (_, i) => `  items.push(${i});`);
  return [
    "export function Planted() {",
    "  const items: number[] = [];",
    ...body,
    "  return <p>{items.length}</p>;",
    "}",
  ].join("\n");
}

interface LintCase {
  name: string;
  /** A file of the tree, under frontend/. */
  file: string;
  plant: (text: string) => string;
  /** The rule that must refuse the planted file. */
  rule: string;
}

const CASES: LintCase[] = [
  {
    name: "a type-only import from a higher floor",
    file: "src/files/model.ts",
    plant: (text) =>
      `import type { SessionState } from "../session";\nexport type _S = SessionState;\n${text}`,
    rule: "velmo/floors",
  },
  {
    name: "an import from another folder of the same floor",
    file: "src/composer/parts.tsx",
    plant: (text) =>
      `import { menuItems } from "../sidebar/model";\nexport const _m = menuItems;\n${text}`,
    rule: "velmo/floors",
  },
  {
    name: "a dynamic import from a higher floor",
    file: "src/shell/feedback.ts",
    plant: (text) => `${text}\nexport const _w = () => import("../app/wiring");\n`,
    rule: "velmo/floors",
  },
  {
    name: "a re-export from a higher floor",
    file: "src/host/invoke.ts",
    plant: (text) => `${text}\nexport { createWiring } from "../app/wiring";\n`,
    rule: "velmo/floors",
  },
];

async function ruleIds(file: string, text: string): Promise<string[]> {
  const [result] = await eslint.lintText(text, { filePath: path.join(FRONTEND, file) });
  return result!.messages.map((m) => m.ruleId ?? m.message);
}

describe("the page's floors and component length", () => {
  it.each(CASES)("refuse $name", async ({ file, plant, rule }) => {
    const text = readFileSync(path.join(FRONTEND, file), "utf8");
    expect(await ruleIds(file, text)).toEqual([]);
    expect(await ruleIds(file, plant(text))).toContain(rule);
  });

  it("take a component of exactly 150 lines", async () => {
    const file = "src/logins/LoginDialog.tsx";
    const text = readFileSync(path.join(FRONTEND, file), "utf8");
    expect(await ruleIds(file, `${text}\n${component(150)}\n`)).toEqual([]);
  });

  it("refuse a folder that has no floor", async () => {
    const ids = await ruleIds(
      "src/unplaced/view.ts",
      `export { createStore } from "../ui/store";\n`,
    );
    expect(ids).toEqual(["velmo/floors"]);
  });
});
