// @ts-check
// Processes and process groups seen through /proc, and a validator fixture that starts a grandchild in its own
// process group, for the tests that stop a validator and check that its whole tree is gone.
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";

// `node spawner.mjs` starts `sleep.mjs` as a grandchild holding its pipes, and writes both ids into
// pids.json once the grandchild runs (renamed into place, so a reader that sees the file sees it
// whole); both then wait forever.
export const SPAWNER_FILES = {
  "sleep.mjs": "setInterval(() => {}, 1000);\n",
  "spawner.mjs": [
    'import { spawn } from "node:child_process";',
    'import { renameSync, writeFileSync } from "node:fs";',
    'const child = spawn(process.execPath, ["sleep.mjs"], { stdio: "inherit" });',
    'child.on("spawn", () => {',
    '  writeFileSync("pids.part", JSON.stringify({ leader: process.pid, child: child.pid }));',
    '  renameSync("pids.part", "pids.json");',
    "});",
    "setInterval(() => {}, 1000);",
    "",
  ].join("\n"),
};

/** Living members of a process group (zombies are already gone as processes). @param {number} pgid */
export function groupMembers(pgid) {
  const members = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) === pgid && fields[0] !== "Z") members.push(Number(pid));
    } catch {
      // ended while listing
    }
  }
  return members;
}

// The start time (clock ticks after boot) and state of a running process, or null once it is gone.
/** @param {string} pid */
function processStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { state: fields[0], startTime: fields[19] };
  } catch {
    return null;
  }
}

// The start time a listed pid had when first seen running: the kernel hands a pid out again once
// its process is gone (quickly on a busy machine, with 32,768 of them), and a later process under
// the same number is not the one the file named.
/** @type {Map<string, string>} */
const firstStartTimes = new Map();

// The system's boot, in milliseconds since the epoch (to the second), and its clock ticks per
// second for process start times (USER_HZ, 100 on every Linux the tests run on).
const BOOTED_AT_MS =
  Number(/^btime (\d+)$/m.exec(readFileSync("/proc/stat", "utf8"))?.[1] ?? 0) * 1000;
const TICKS_PER_SECOND = 100;

// Pids listed one per line in `file` that still run (zombies count as gone, and so does a pid
// that now names another process than when first seen here). A pid first seen here after its
// process may have ended counts only if its process started before the file was last written
// (to the second the boot time is known to): every listed process wrote its line, or had it
// written, while it ran.
/** @param {string} file */
export function livePids(file) {
  if (!existsSync(file)) return [];
  const writtenAtMs = statSync(file).mtimeMs;
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .filter((pid) => {
      const stat = processStat(pid);
      if (stat === null || stat.state === "Z") return false;
      const first = firstStartTimes.get(pid);
      if (first !== undefined) return first === stat.startTime;
      const startedAtMs = BOOTED_AT_MS + (Number(stat.startTime) * 1000) / TICKS_PER_SECOND;
      if (startedAtMs > writtenAtMs + 1000) return false;
      firstStartTimes.set(pid, stat.startTime);
      return true;
    });
}

// The pids of `file` still running, each with its command line, for a failure's message.
/** @param {string} file */
export function describeLivePids(file) {
  return livePids(file)
    .map((pid) => {
      let command = "?";
      try {
        command = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").trim();
      } catch {
        // ended meanwhile
      }
      return `${pid} (${command})`;
    })
    .join(", ");
}
