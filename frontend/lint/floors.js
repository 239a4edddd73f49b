// The page's floors, and the ESLint rule that holds src/ to them: a folder of
// src/ may import its own modules and those of folders on lower floors, never
// a folder on its own floor or above. Type-only imports count too: a type
// ties the folders as much as a value does. A new folder gets its floor here.
import { statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

/** Lowest floor first; "." is the files directly in src/ (the entry and the root view). */
export const PAGE_FLOORS = [
  // The generated command module and constants of the back end: it imports nothing.
  ["contract"],
  ["ui", "host", "storage", "shared", "highlight", "messages"],
  ["catalog", "markdown", "rpc", "logins", "shell", "goal", "usage"],
  ["save", "catalog-actions", "agent", "files", "feedback"],
  ["memory", "models", "display", "managers", "browser", "pairing"],
  ["session", "routing"],
  ["composer", "sidebar", "settings"],
  ["conversation"],
  ["app"],
  ["."],
];

const SRC = fileURLToPath(new URL("../src/", import.meta.url));
const floorOf = new Map(PAGE_FLOORS.flatMap((folders, floor) => folders.map((f) => [f, floor])));

const isDirectory = (p) => {
  try {
    return statSync(p).isDirectory();
  } catch {
    return false;
  }
};

/** The folder of src/ an absolute path lies in: its first segment, or "." for a file of src/ itself. */
function folderOf(absolute) {
  const rel = path.relative(SRC, absolute);
  if (rel.startsWith("..") || path.isAbsolute(rel)) return null;
  const [first, ...rest] = rel.split(path.sep);
  return rest.length > 0 || isDirectory(absolute) ? first : ".";
}

const floorsRule = {
  meta: {
    type: "problem",
    docs: {
      description: "A folder of src/ imports only folders on lower floors (lint/floors.js).",
    },
    schema: [],
    messages: {
      upward:
        "{{from}} (floor {{fromFloor}}) may not import {{to}} (floor {{toFloor}}): only lower floors, see lint/floors.js",
      unplaced: "The folder {{folder}} has no floor in lint/floors.js",
    },
  },
  create(context) {
    const from = folderOf(context.filename);
    if (from === null) return {};
    const check = (node, source) => {
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const to = folderOf(path.resolve(path.dirname(context.filename), source));
      if (to === null || to === from) return;
      for (const folder of [from, to]) {
        if (!floorOf.has(folder)) {
          context.report({ node, messageId: "unplaced", data: { folder } });
          return;
        }
      }
      const fromFloor = floorOf.get(from);
      const toFloor = floorOf.get(to);
      if (toFloor >= fromFloor) {
        context.report({ node, messageId: "upward", data: { from, to, fromFloor, toFloor } });
      }
    };
    const fromSource = (node) => node.source && check(node, node.source.value);
    return {
      ImportDeclaration: fromSource,
      ExportNamedDeclaration: fromSource,
      ExportAllDeclaration: fromSource,
      ImportExpression: (node) => node.source.type === "Literal" && check(node, node.source.value),
    };
  },
};

export const floorsPlugin = { rules: { floors: floorsRule } };
