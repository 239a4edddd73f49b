// The host masks the same key prefixes, in the same order, as the native redaction of host errors.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import { stagedModule } from "../support/folders.mjs";

test("SECRET_KEY_PREFIXES of the staged goalValidation.mjs equals the native list", async () => {
  const { SECRET_KEY_PREFIXES } = await import(stagedModule("parallel-host", "goalValidation.mjs"));
  const native = execFileSync(process.env.VELMO_SECRET_PREFIXES, { encoding: "utf8" })
    .split("\n")
    .filter(Boolean);
  assert.ok(native.length > 0);
  assert.deepEqual(SECRET_KEY_PREFIXES, native);
});
