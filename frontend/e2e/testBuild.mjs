// Builds of the front end's sources into new temporary folders, for the WebKitGTK tests that
// need a build other than the shipped one. The caller removes the folder.
import { spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");

/** A build with `env` added to the build's environment. */
export function buildWith(env, prefix = "velmo-web-test-") {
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
    { cwd: FRONTEND, env: { ...process.env, ...env }, encoding: "utf8" },
  );
  if (r.status !== 0) throw new Error(`test build failed:\n${r.stdout}\n${r.stderr}`);
  const m = spawnSync(process.execPath, [join(FRONTEND, "scripts", "build-mobile.mjs"), out], {
    cwd: FRONTEND,
    env: { ...process.env, ...env },
    encoding: "utf8",
  });
  if (m.status !== 0) throw new Error(`phone page build failed:\n${m.stdout}\n${m.stderr}`);
  return out;
}

/** A build with the test hooks (page bridge, forced render failure). */
export const buildWithHooks = (prefix = "velmo-web-hooks-") =>
  buildWith({ VELMO_TEST_HOOKS: "1" }, prefix);
