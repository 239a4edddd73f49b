// @ts-check
// Installs the fake agent (tests/fake-ruvo) from Node, as the C++ tests' install_fake_ruvo does:
// a scenario file and an executable `ruvo` wrapper. The program comes from VELMO_FAKE_RUVO.
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";

function fakeRuvoProgram() {
  const program = process.env.VELMO_FAKE_RUVO;
  if (!program) throw new Error("VELMO_FAKE_RUVO is not set: run the script tests through ctest");
  return program;
}

/** @param {string} text */
const shellQuote = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// Written under a temporary name and renamed, so nothing runs a half-written wrapper.
/**
 * @param {string} file
 * @param {string} text
 * @param {number} mode
 */
function writeWhole(file, text, mode) {
  writeFileSync(`${file}.tmp`, text, { mode });
  chmodSync(`${file}.tmp`, mode);
  renameSync(`${file}.tmp`, file);
}

// Answers the wrapper's path. Without a "log" the fake logs to `<dir>/<name>.log.jsonl`.
/**
 * @param {string} dir
 * @param {Record<string, unknown>} [scenario]
 * @param {string} [name]
 */
export function installFakeRuvo(dir, scenario = {}, name = "ruvo") {
  mkdirSync(dir, { recursive: true });
  const wrapper = path.join(dir, name);
  const scenarioFile = `${wrapper}.scenario.json`;
  const withLog = { ...scenario };
  if (!("log" in withLog)) withLog.log = path.join(dir, `${name}.log.jsonl`);
  writeWhole(scenarioFile, JSON.stringify(withLog, null, 2), 0o600);
  writeWhole(
    wrapper,
    `#!/bin/sh\nexec ${shellQuote(fakeRuvoProgram())} --scenario ${shellQuote(scenarioFile)} "$@"\n`,
    0o755,
  );
  return wrapper;
}

// The calls the fake logged for a wrapper made by installFakeRuvo, one object per call.
/**
 * @param {string} wrapper
 * @returns {any[]} the logged calls as the fake wrote them
 */
export function readFakeRuvoLog(wrapper) {
  const scenario = JSON.parse(readFileSync(`${wrapper}.scenario.json`, "utf8"));
  if (!scenario.log || !existsSync(scenario.log)) return [];
  return readFileSync(scenario.log, "utf8")
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => JSON.parse(line));
}
