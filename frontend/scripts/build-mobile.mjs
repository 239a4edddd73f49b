// Builds the phone page apart from the application: plain scripts under the
// fixed names its site serves (no content hashes: the page and its worker
// name them), into <web folder>/mobile/. The crypto module is an entry of
// its own, imported by the page's script. Usage: node scripts/build-mobile.mjs <web folder>
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const SOURCES = join(FRONTEND, "mobile");
const out = join(resolve(process.argv[2] ?? join(FRONTEND, "..", "web")), "mobile");
mkdirSync(out, { recursive: true });

// Two passes: the crypto module alone, then the scripts that import it by
// its fixed name (kept external, so no shared chunk appears).
const pass = (names, emptyOutDir) =>
  build({
    configFile: false,
    root: SOURCES,
    publicDir: false,
    logLevel: "warn",
    build: {
      outDir: out,
      emptyOutDir,
      target: "es2022",
      modulePreload: false,
      rolldownOptions: {
        input: Object.fromEntries(names.map((n) => [n, join(SOURCES, `${n}.ts`)])),
        external: (id) => id === "./mobileSessionCrypto.js",
        preserveEntrySignatures: "strict",
        output: { format: "es", entryFileNames: "[name].js" },
      },
    },
  });
await pass(["mobileSessionCrypto"], true);
await pass(["app", "config", "sw"], false);
for (const name of ["index.html", "app.css", "manifest.webmanifest"])
  copyFileSync(join(SOURCES, name), join(out, name));
