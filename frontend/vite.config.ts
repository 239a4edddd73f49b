import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { defineConfig } from "vitest/config";
import { velmoLogos } from "./scripts/logos.mjs";
import { checkBuildAddress } from "./src/feedback/address";
import { pdfAssets } from "./scripts/pdfAssets.mjs";

// Build stamp shown in the status bar: the commit when the tree is a git
// checkout, otherwise a digest of the build time, so every build has one.
function buildId(builtAt: string): string {
  try {
    const out = execFileSync("git", ["rev-parse", "--short=10", "HEAD"], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    }).trim();
    if (/^[0-9a-f]{10}$/.test(out)) return out;
  } catch {
    // not a checkout: fall through
  }
  return createHash("sha256").update(builtAt).digest("hex").slice(0, 10);
}

const builtAt = new Date().toISOString();

export default defineConfig({
  base: "/",
  plugins: [velmoLogos(), pdfAssets()],
  define: {
    __VELMO_BUILD_ID__: JSON.stringify(buildId(builtAt)),
    __VELMO_BUILD_TIME__: JSON.stringify(builtAt),
    // Fixed at build time; empty means the update check never runs.
    __VELMO_UPDATE_MANIFEST_URL__: JSON.stringify(process.env.VELMO_UPDATE_MANIFEST_URL ?? ""),
    // The feedback service's base address; empty means nothing is sent. An
    // address off this machine must be https, or the build fails.
    __VELMO_FEEDBACK_BASE_URL__: JSON.stringify(
      checkBuildAddress("VELMO_FEEDBACK_BASE_URL", process.env.VELMO_FEEDBACK_BASE_URL),
    ),
    // The phone pairing's built-in service, under the same rule; empty: none.
    __VELMO_PAIRING_DEFAULT_URL__: JSON.stringify(
      checkBuildAddress("VELMO_PAIRING_DEFAULT_URL", process.env.VELMO_PAIRING_DEFAULT_URL),
    ),
    // Test builds only: exposes the page's bridge and a forced render
    // failure to the engine tests. Dead code, and so absent, otherwise.
    __VELMO_TEST_HOOKS__: JSON.stringify(process.env.VELMO_TEST_HOOKS === "1"),
  },
  build: {
    outDir: "../web",
    emptyOutDir: true,
    assetsDir: "assets",
    // No module preloads: the window's web view keeps no memory cache (the
    // document-viewer cache model, for its idle memory), so a preloaded
    // module is not reused and every preloaded file was fetched, decompressed
    // and parsed twice. Without them each module is fetched once, as its
    // importer names it.
    modulePreload: false,
    // Every asset is a file of its own: the page's img-src admits 'self' only.
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        // ASCII only (other characters escaped): a script with a single character beyond Latin-1
        // is held by the engine as a 16-bit text, twice the size of the file, for the page's life.
        charset: "ascii",
        // The UI library in a bundle of its own, so application changes do
        // not renew its cached copy.
        codeSplitting: {
          groups: [
            { name: "preact", test: /[\\/]node_modules[\\/]preact[\\/]/ },
            { name: "icons", test: /[\\/]node_modules[\\/]lucide-preact[\\/]/ },
          ],
        },
      },
    },
  },
  test: {
    environment: "node",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    setupFiles: ["tests/setup/leaks.ts"],
    // Vitest's 5 s default holds for plain logic at ten times its speed; the heavy tests (a file
    // marked `// @module-tag heavy`, or one test with `{ tags: ["heavy"] }`) take seconds on a
    // busy machine, so they get 60 s: ten times their slowest run on a loaded machine, with room.
    // The mark stands beside the heavy work, where a new heavy test is written.
    tags: [
      {
        name: "heavy",
        description:
          "runs a tool (ESLint), a codec (QR, PNG), the PDF reader, the highlighter, a local server, or draws a large tree",
        timeout: 60_000,
      },
    ],
  },
});
