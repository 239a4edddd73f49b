// The TOML files the MCP import reads give the same JSON as smol-toml's reading of them, dates
// and times aside (ours keep their TOML text in an object, smol-toml gives Date objects).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { parse } from "smol-toml";

const tool = process.env.MCP_EXTERNAL_JSON;

function normalize(value) {
  if (value instanceof Date) return "<date or time>";
  if (typeof value === "number" && !Number.isFinite(value)) return null;
  if (Array.isArray(value)) return value.map(normalize);
  if (value !== null && typeof value === "object") {
    const keys = Object.keys(value);
    if (keys.length === 1 && keys[0] === "toml" && typeof value.toml === "string")
      return "<date or time>";
    return Object.fromEntries(keys.map((key) => [key, normalize(value[key])]));
  }
  return value;
}

for (const name of ["mapping.toml", "codex.toml"]) {
  test(`${name} maps like smol-toml reads it`, () => {
    const file = fileURLToPath(new URL(`./fixtures/${name}`, import.meta.url));
    const ours = JSON.parse(execFileSync(tool, [file], { encoding: "utf8" }));
    const theirs = parse(readFileSync(file, "utf8"));
    assert.deepStrictEqual(normalize(ours), normalize(theirs));
  });
}
