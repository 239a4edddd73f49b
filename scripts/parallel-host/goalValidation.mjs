// @ts-check
// Validation commands of a goal and the fingerprint of a workspace. The same bytes are written
// beside the Builder host and beside the goal extension.
//
// A validator is one simple command per line from a fixed set of executables, started directly
// without a shell, so a line can never become a pipeline, an inline script or a redirection.
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import {
  accessSync,
  closeSync,
  constants,
  existsSync,
  fstatSync,
  openSync,
  readSync,
  readdirSync,
  realpathSync,
  statSync,
} from "node:fs";
import path from "node:path";

import { SECRET_KEY_PREFIXES } from "./limits.gen.mjs";

export const ALLOWED_VALIDATORS = [
  "npm",
  "pnpm",
  "yarn",
  "bun",
  "node",
  "cargo",
  "go",
  "pytest",
  "vitest",
  "tsc",
  "dotnet",
];
export const MAX_COMMANDS = 5;
export const MAX_LINE_LENGTH = 280;
export const DEFAULT_TIMEOUT_MS = 300_000;
export const MAX_FINGERPRINT_FILES = 50_000;
export const MAX_FINGERPRINT_BYTES = 1024 * 1024 * 1024;
export const MAX_FINGERPRINT_FILE_BYTES = 128 * 1024 * 1024;
export const FINGERPRINT_IGNORED_DIRECTORIES = [
  ".git",
  ".next",
  ".ruvo",
  ".ruvo-studio",
  ".swarm",
  ".turbo",
  ".vite",
  "coverage",
  "dist",
  "node_modules",
  "target",
];

// Prefixes of provider API keys masked wherever host output may reach a receipt, the front end or
// a prompt: the back end's list (its native redaction masks the same), written by the build.
export { SECRET_KEY_PREFIXES };
export const SECRET_MARKER = "[segredo oculto]";

const OUTPUT_CAP = 24_000;
const TRUNCATION_LINE = "\n[saída truncada pelo limite do Roruvo]";
const LINE_PATTERN = /^[A-Za-z0-9._-]+(?:\s+(?:--|[A-Za-z0-9@._/:=+-]+))*$/;
const INLINE_RUNNERS = new Set(["node", "bun"]);
const INLINE_MESSAGE =
  "O verificador não aceita execução inline; use um script de teste versionado no projeto.";
const TEST_OPTIONS_WITH_VALUE = new Set([
  "--test-concurrency",
  "--test-name-pattern",
  "--test-reporter",
  "--test-skip-pattern",
  "--test-timeout",
]);
const IGNORED = new Set(FINGERPRINT_IGNORED_DIRECTORIES);
// A fixed collation: the default one follows LANG, which can differ between two runs and would
// make an unchanged workspace look changed.
const NAME_COLLATOR = new Intl.Collator("en");
// Small enough that what a read copies in is still in the processor's cache when it is hashed.
const FINGERPRINT_BUFFER_BYTES = 64 * 1024;

/** @param {string} text */
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const KEY_PREFIX = `(?<![A-Za-z0-9_-])(?:${SECRET_KEY_PREFIXES.map(escapeRegExp).join("|")})`;
const KEY_PATTERN = new RegExp(`${KEY_PREFIX}[A-Za-z0-9_-]{16,}`, "gi");
const KEY_AT_END = new RegExp(`${KEY_PREFIX}[A-Za-z0-9_-]*$`, "i");
const KEY_CHARACTER = /[A-Za-z0-9_-]/;

// Masks bearer values, provider keys and api-key assignments; the rest of the text is kept.
/** @param {unknown} text */
export function maskSecrets(text) {
  return String(text)
    .replace(/(bearer )\S+/gi, `$1${SECRET_MARKER}`)
    .replace(KEY_PATTERN, SECRET_MARKER)
    .replace(/(api[_ -]?key\s*[:=]\s*)[^\s,;]+/gi, `$1${SECRET_MARKER}`);
}

// The first `max` UTF-16 units of `text`, without a leading surrogate left alone at the end: a
// lone surrogate becomes a "\ud83d"-style escape in JSON, which the back end's reader refuses. Every
// cut of a text that leaves the host or the goal extension goes through here.
/** @param {string} text @param {number} max */
export function cutText(text, max) {
  if (text.length <= max) return text;
  const kept = text.slice(0, Math.max(0, max));
  const last = kept.charCodeAt(kept.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? kept.slice(0, -1) : kept;
}

// The first `limit` characters of `text`. A provider key that the cut would split is left out
// whole: the part before the cut could be too short to be recognised and masked later.
/**
 * @param {string} text
 * @param {number} limit
 */
export function cutBeforePartialKey(text, limit) {
  if (text.length <= limit) return text;
  const kept = cutText(text, limit);
  return KEY_CHARACTER.test(text[limit]) ? kept.replace(KEY_AT_END, "") : kept;
}

// node -e, --eval, -p, --print, their "=" forms and clusters such as -pe all run inline code.
/** @param {string} argument */
function isInlineCodeArgument(argument) {
  const lower = argument.toLowerCase();
  if (["-e", "-p", "--eval", "--print"].includes(lower)) return true;
  if (lower.startsWith("--eval=") || lower.startsWith("--print=")) return true;
  return /^-[a-z]+$/.test(lower) && /[ep]/.test(lower);
}

/**
 * @typedef {{ command: string, args: string[], display: string }} ValidationCommand
 * @typedef {{ command: string, exitCode: number | null, timedOut: boolean, aborted: boolean,
 *   durationMs: number, output: string }} CommandResult
 * @typedef {{ cwd: string, startedAt: number, finishedAt: number, results: CommandResult[],
 *   aborted: boolean, passed: boolean, unguarded?: string }} ValidationRun
 *   `unguarded` says why the commands ran without the guard, when they did.
 */

/**
 * @param {unknown} text
 * @returns {ValidationCommand[]}
 */
export function parseValidationCommands(text) {
  if (typeof text !== "string") throw new Error("Informe comandos de validação explícitos.");
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "" && !line.startsWith("#"));
  if (lines.length === 0) throw new Error("Nenhum comando de validação foi configurado.");
  if (lines.length > MAX_COMMANDS)
    throw new Error(`Configure no máximo ${MAX_COMMANDS} comandos de validação.`);
  return lines.map((line, index) => {
    if (line.length > MAX_LINE_LENGTH || !LINE_PATTERN.test(line)) {
      throw new Error(
        `Comando ${index + 1} contém metacaracteres, aspas ou argumentos não permitidos. Use um comando simples por linha, sem pipes, encadeamento ou redirecionamento.`,
      );
    }
    const [first, ...args] = line.split(/\s+/);
    const command = first.toLowerCase().replace(/\.(cmd|exe)$/, "");
    if (!ALLOWED_VALIDATORS.includes(command)) {
      throw new Error(
        `Executável não permitido no verificador: ${first}. Permitidos: ${ALLOWED_VALIDATORS.join(", ")}.`,
      );
    }
    if (INLINE_RUNNERS.has(command) && args.some(isInlineCodeArgument))
      throw new Error(INLINE_MESSAGE);
    return { command, args, display: line };
  });
}

// The explicit targets of Node's test runner, so a missing one is reported without starting Node.
/** @param {string[]} args */
function nodeTestTargets(args) {
  const start = args.findIndex((arg) => arg === "--test" || arg.startsWith("--test="));
  if (start < 0) return [];
  /** @type {string[]} */
  const targets = [];
  for (let i = start + 1; i < args.length; i += 1) {
    const arg = args[i];
    if (arg === "--") return targets.concat(args.slice(i + 1));
    if (arg.startsWith("-")) {
      if (TEST_OPTIONS_WITH_VALUE.has(arg)) i += 1;
      continue;
    }
    targets.push(arg);
  }
  return targets;
}

// A validator or a Builder worker must never outlive the process that started it: the Builder
// host or the agent hosting the goal extension. The application ends either by SIGKILL the
// moment it ends itself, even when it is killed, so they get no chance to end what they started,
// each in a process group of a session of its own that no record of the application names. The
// guard, a shell started beside the first such group, reads on a pipe which groups run
// ("+<pid>", with " <ms>" for a time limit it enforces too; "-<pid>" once ended); the pipe closes
// when its parent ends, however it ends, and the guard then kills the groups still running, and
// its own group with its timers. It needs no JavaScript runtime: in the goal extension this
// process is the agent's own executable, which must never be started with a runtime's options.
// A group is killed only while its pid names the process it named when the group was told (the
// system hands a pid out again once its process and group are gone).
const GUARD_SCRIPT = [
  "grace=$1",
  "groups=' '",
  "started_at() {",
  "  stat=",
  '  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1',
  "  set -- ${stat##*) }",
  "  at=${20}",
  "}",
  "end_group() {",
  '  if started_at "$1" && [ "$at" != "$2" ]; then return; fi',
  '  kill -s KILL -- "-$1" 2>/dev/null',
  "}",
  "while IFS=' ' read -r name limit; do",
  "  pid=${name#[+-]}",
  "  case $pid in ''|*[!0-9]*|?????????*) continue ;; esac",
  '  [ "$pid" -gt 1 ] || continue',
  '  case $groups in *" $pid:"*) groups="${groups%% $pid:*} ${groups#* $pid:* }" ;; esac',
  "  case $name in +*) ;; *) continue ;; esac",
  '  started_at "$pid" || at=',
  '  groups="$groups$pid:$at "',
  "  case $limit in ''|*[!0-9]*|?????????*) continue ;; esac",
  '  (sleep $(( (limit + grace + 999) / 1000 )); end_group "$pid" "$at") &',
  "done",
  'for group in $groups; do end_group "${group%%:*}" "${group#*:}"; done',
  "kill -s KILL 0",
].join("\n");

// Past its own time limit a group gets this long to be ended by its parent's timer before the
// guard ends it: the parent's kill is the one that reports the time-out.
const GUARD_GRACE_MS = 5_000;

// A command held until its starter has told the guard of its group: the shell waits for one line
// on its input, then becomes the command (same process, standard input closed). A starter killed
// before the line leaves a shell that ends at the end of its input, the command never run.
const HELD_START = 'IFS= read -r go && exec "$0" "$@" </dev/null';

/** @type {import("node:child_process").ChildProcess | null} */
let guard = null;
/** Why the guard could not be started when last tried, or null once one runs: the groups started
 * meanwhile run without it. */
let guardFailure = /** @type {string | null} */ (null);

/** @param {unknown} error */
const startFailure = (error) =>
  `Os comandos rodaram sem a proteção que os encerra quando o processo que os iniciou termina: não foi possível iniciar o sh (${error instanceof Error ? error.message : String(error)}).`;

// The guard, started on first use (and again after it ended); null when it cannot start, the
// reason then kept for the record of the validation.
function runningGuard() {
  if (guard !== null) return guard;
  /** @type {import("node:child_process").ChildProcess} */
  let child;
  try {
    child = spawn("sh", ["-c", GUARD_SCRIPT, "sh", String(GUARD_GRACE_MS)], {
      stdio: ["pipe", "ignore", "ignore"],
      detached: true,
    });
  } catch (error) {
    guardFailure = startFailure(error);
    return null;
  }
  child.on("error", (error) => {
    guardFailure = startFailure(error);
  });
  child.on("exit", () => {
    if (guard === child) guard = null;
  });
  if (child.pid === undefined) return null;
  // Neither the guard nor its pipe keeps its parent running.
  child.stdin?.on("error", () => {});
  child.unref();
  /** @type {import("node:net").Socket} */ (child.stdin).unref();
  guard = child;
  guardFailure = null;
  return child;
}

// The file the system would start for `command` in `cwd` (a name is looked up on the search
// path), or null when there is none.
/**
 * @param {string} command
 * @param {string} cwd
 * @param {NodeJS.ProcessEnv} env
 */
function executableFile(command, cwd, env) {
  const candidates = command.includes("/")
    ? [command]
    : (env.PATH ?? "/usr/bin:/bin").split(":").map((dir) => path.join(dir || ".", command));
  for (const candidate of candidates) {
    const file = path.resolve(cwd, candidate);
    try {
      accessSync(file, constants.X_OK);
      if (statSync(file).isFile()) return file;
    } catch {
      // not this one
    }
  }
  return null;
}

// Starts `command` in `cwd` as the leader of a new process group with standard input closed and
// both output streams piped, the guard told of the group (with `timeoutMs`, if given) before the
// command can run. Without a guard, or when no file answers to `command` (so the start reports
// the system's own error), the command starts directly. Throws as `spawn` throws.
/**
 * @param {string} command
 * @param {string[]} args
 * @param {{ cwd: string, env?: NodeJS.ProcessEnv, timeoutMs?: number }} options
 */
export function spawnGuardedGroup(command, args, { cwd, env = process.env, timeoutMs }) {
  const held = runningGuard() === null ? null : executableFile(command, cwd, env);
  const child =
    held === null
      ? spawn(command, args, { cwd, env, stdio: ["ignore", "pipe", "pipe"], detached: true })
      : spawn("sh", ["-c", HELD_START, held, ...args], {
          cwd,
          env,
          stdio: ["pipe", "pipe", "pipe"],
          detached: true,
        });
  if (child.pid !== undefined)
    guard?.stdin?.write(
      timeoutMs === undefined ? `+${child.pid}\n` : `+${child.pid} ${Math.ceil(timeoutMs)}\n`,
    );
  if (child.stdin) {
    child.stdin.on("error", () => {});
    child.stdin.end("\n");
  }
  return child;
}

// Tells the guard that the group of `pid` has ended.
/** @param {number} pid */
export function guardedGroupEnded(pid) {
  guard?.stdin?.write(`-${pid}\n`);
}

// The whole process group of a child started with `detached: true`, falling back to the child
// alone. Never waits for the processes to end.
/** @param {import("node:child_process").ChildProcess} child */
export function killProcessTree(child) {
  if (!child.pid) return;
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    try {
      child.kill("SIGKILL");
    } catch {
      // already gone
    }
  }
}

// The first 24,000 characters of a process's stream, and whether more came; nothing beyond is
// kept, and a key split by the cut is left out (cutBeforePartialKey).
export class BoundedText {
  text = "";
  longer = false;

  /** @param {string} chunk */
  add(chunk) {
    if (this.longer) return;
    if (this.text.length + chunk.length > OUTPUT_CAP) {
      this.text = cutBeforePartialKey(this.text + chunk, OUTPUT_CAP);
      this.longer = true;
    } else {
      this.text += chunk;
    }
  }

  toString() {
    return this.longer ? this.text + TRUNCATION_LINE : this.text;
  }
}

/**
 * @param {ValidationCommand} entry
 * @param {string} cwd
 * @param {number} timeoutMs
 * @param {AbortSignal | undefined} signal
 * @returns {Promise<CommandResult>}
 */
function runOne(entry, cwd, timeoutMs, signal) {
  return new Promise((resolve) => {
    const started = Date.now();
    const stdout = new BoundedText();
    const stderr = new BoundedText();
    let timedOut = false;
    let aborted = false;
    let done = false;
    const child = spawnGuardedGroup(entry.command, entry.args, { cwd, timeoutMs });
    const pid = child.pid;
    const onAbort = () => {
      aborted = true;
      killProcessTree(child);
    };
    const timer = setTimeout(() => {
      timedOut = true;
      killProcessTree(child);
    }, timeoutMs);
    /** @param {number | null} exitCode */
    const finish = (exitCode) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      if (pid) guardedGroupEnded(pid);
      let output = stdout.toString();
      if (stderr.text !== "") output += `${output !== "" ? "\n" : ""}STDERR:\n${stderr}`;
      resolve({
        command: entry.display,
        exitCode: Number.isInteger(exitCode) ? exitCode : null,
        timedOut,
        aborted,
        durationMs: Date.now() - started,
        output: cutText(maskSecrets(output), OUTPUT_CAP),
      });
    };
    child.stdout.setEncoding("utf8");
    child.stderr.setEncoding("utf8");
    child.stdout.on("data", (chunk) => {
      stdout.add(chunk);
    });
    child.stderr.on("data", (chunk) => {
      stderr.add(chunk);
    });
    child.on("error", (error) => {
      stderr.add(`${stderr.text !== "" ? "\n" : ""}${error.message}`);
      if (!child.pid) finish(null);
    });
    child.on("close", (code) => finish(code));
    if (signal?.aborted) onAbort();
    else signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/**
 * @param {string} text
 * @param {string} cwd
 * @param {{ timeoutMs?: number, now?: () => number, signal?: AbortSignal }} [options]
 *   Each validator's process group is told to the guard, so that none outlives this process nor
 *   runs long past its time limit.
 * @returns {Promise<ValidationRun>}
 */
export async function runValidationCommands(text, cwd, options = {}) {
  const commands = parseValidationCommands(text);
  const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
  const now = options.now ?? Date.now;
  const signal = options.signal;
  let folder;
  try {
    folder = realpathSync(cwd);
  } catch {
    throw new Error("A pasta de trabalho do projeto não está disponível para validação.");
  }
  const startedAt = now();
  const results = [];
  let started = false;
  for (const entry of commands) {
    const missing =
      entry.command === "node"
        ? nodeTestTargets(entry.args).find((target) => !existsSync(path.resolve(folder, target)))
        : undefined;
    if (missing !== undefined) {
      results.push({
        command: entry.display,
        exitCode: 1,
        timedOut: false,
        aborted: false,
        durationMs: 0,
        output: `O Node não encontrou o alvo explícito de --test: ${missing}.`,
      });
      break;
    }
    const result = await runOne(entry, folder, timeoutMs, signal);
    started = true;
    results.push(result);
    if (result.exitCode !== 0 || result.timedOut || result.aborted) break;
  }
  /** @type {ValidationRun} */
  const run = {
    cwd: folder,
    startedAt,
    finishedAt: now(),
    results,
    aborted: results.some((result) => result.aborted),
    passed:
      results.length === commands.length &&
      results.every((result) => result.exitCode === 0 && !result.timedOut && !result.aborted),
  };
  if (started && guardFailure !== null) run.unguarded = guardFailure;
  return run;
}

/**
 * @param {string} a
 * @param {string} b
 */
function compareNames(a, b) {
  // Names equal under the collation still need one order.
  return NAME_COLLATOR.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

/** @param {string} detail */
function notProven(detail) {
  return new Error(`Não foi possível provar o workspace: ${detail}`);
}

/** @param {string} folder */
export function fingerprintWorkspace(folder) {
  const root = realpathSync(folder);
  const hash = createHash("sha256");
  // Names and contents are gathered in one buffer and reach the hash a buffer at a time: a call
  // into the hash for each name, content and separator costs more than copying them.
  const pending = Buffer.allocUnsafe(FINGERPRINT_BUFFER_BYTES);
  let used = 0;
  let files = 0;
  let bytes = 0;

  const flush = () => {
    if (used > 0) hash.update(pending.subarray(0, used));
    used = 0;
  };
  /**
   * Reads into the buffer after what it holds; the count of bytes read, or null when the entry
   * is not something to read (a folder, or a pipe with nothing in it).
   * @param {number} fd
   */
  const readMore = (fd) => {
    try {
      return readSync(fd, pending, used, pending.length - used, null);
    } catch (error) {
      const code = /** @type {NodeJS.ErrnoException} */ (error).code;
      if (code === "EISDIR" || code === "EAGAIN") return null;
      throw error;
    }
  };

  // A listed file is opened without following links and without blocking (the entry may have
  // been replaced since it was listed) and read to its end with as few calls as the system
  // allows: a read that fills less than it asked for ends a regular file, so a file that fits
  // in the buffer costs one open, one read and one close. Its type is asked for only when the
  // first read gives nothing, where a pipe could stand in for an empty file. Answers false when
  // it is no longer a regular file; nothing of it is then kept.
  /**
   * @param {string} absolute
   * @param {string} relative
   */
  const addFile = (absolute, relative) => {
    const fd = openSync(absolute, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
    try {
      const name = relative.replaceAll("\\", "/");
      // The path given to open is short (the system refuses longer ones), so the name and at
      // least one byte always fit in the buffer.
      if (Buffer.byteLength(name, "utf8") + 2 > pending.length - used) flush();
      const start = used;
      used += pending.write(name, used, "utf8");
      pending[used++] = 0;
      let read = readMore(fd);
      if (read === null || (read === 0 && !fstatSync(fd).isFile())) {
        used = start;
        return false;
      }
      files += 1;
      if (files > MAX_FINGERPRINT_FILES) throw notProven("limite de 50.000 arquivos excedido.");
      let size = 0;
      for (;;) {
        const asked = pending.length - used;
        used += read;
        size += read;
        bytes += read;
        if (size > MAX_FINGERPRINT_FILE_BYTES) throw notProven(`${relative} excede 128 MiB.`);
        if (bytes > MAX_FINGERPRINT_BYTES) throw notProven("limite de 1 GiB excedido.");
        if (read < asked) break;
        flush();
        read = readMore(fd) ?? 0;
      }
      if (used === pending.length) flush();
      pending[used++] = 0;
      return true;
    } finally {
      closeSync(fd);
    }
  };

  /**
   * @param {string} absoluteDir
   * @param {string} relativeDir
   */
  const walk = (absoluteDir, relativeDir) => {
    const entries = readdirSync(absoluteDir, { withFileTypes: true }).sort((a, b) =>
      compareNames(a.name, b.name),
    );
    for (const entry of entries) {
      const relative = relativeDir === "" ? entry.name : `${relativeDir}/${entry.name}`;
      const absolute = path.join(absoluteDir, entry.name);
      if (entry.isDirectory() && IGNORED.has(entry.name.toLowerCase())) continue;
      if (entry.isSymbolicLink()) throw notProven(`link simbólico não suportado em ${relative}.`);
      if (entry.isDirectory()) {
        walk(absolute, relative);
        continue;
      }
      if (entry.isFile()) addFile(absolute, relative);
    }
  };

  walk(root, "");
  flush();
  return { algorithm: "sha256", digest: hash.digest("hex"), files, bytes };
}
