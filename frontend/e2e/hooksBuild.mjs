// A build of the front end's sources with the test hooks (page bridge, forced render failure)
// into a new temporary folder, for the WebKitGTK tests that need them. The caller removes it.
import { spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");

export function buildWithHooks(prefix = "velmo-web-hooks-") {
  const out = mkdtempSync(join(tmpdir(), prefix));
  const r = spawnSync(
    process.execPath,
    [
      join(FRONTEND, "node_modules", "vite", "bin", "vite.js"),
      "build",
      "--outDir",
      out,
      "--emptyOutDir",
    ],
    { cwd: FRONTEND, env: { ...process.env, VELMO_TEST_HOOKS: "1" }, encoding: "utf8" },
  );
  if (r.status !== 0) throw new Error(`test build failed:\n${r.stdout}\n${r.stderr}`);
  return out;
}
