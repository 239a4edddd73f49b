// ESLint's and typescript-eslint's recommended rules, the page's floors and a length limit for
// its components and its composition root; formatting is Prettier's (tools/lint.sh).
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";
import { floorsPlugin } from "./lint/floors.js";

export default defineConfig(
  { ignores: ["node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    // As the compiler's own unused checks: a leading underscore marks a name kept on purpose.
    rules: {
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
  {
    // Which folder of the page may import which: one table, lint/floors.js.
    files: ["src/**/*.ts", "src/**/*.tsx"],
    plugins: { velmo: floorsPlugin },
    rules: { "velmo/floors": "error" },
  },
  {
    // A component longer than this is split into sections, each a component of its own; the
    // composition root into one builder per feature.
    files: ["src/**/*.tsx", "src/app/*.ts"],
    rules: { "max-lines-per-function": ["error", { max: 150 }] },
  },
  {
    // The same limit for the functions of the scripts the application ships (tools/lint.sh runs
    // this configuration from the tree's root).
    files: ["scripts/**/*.mjs"],
    rules: { "max-lines-per-function": ["error", { max: 150 }] },
  },
  {
    // Node scripts and engine tests; the tests' page-side callbacks run in the browser.
    files: ["**/*.mjs", "**/*.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
