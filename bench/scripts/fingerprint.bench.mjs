// fingerprintWorkspace over 20,000 files of 200 MB in all (beside an ignored node_modules as
// large), against hashing the same bytes as one stream read from one file. Both read from the
// system's cache: the files are written out to the disk and each side runs once before timing, so
// neither meets the write-back of the files it has just made. The two alternate in one run, each
// going first in every other round; the closing lines print the ratio of the medians, the spread
// of the ratios of single rounds, and the machine's load.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, mkdirSync, mkdtempSync, openSync, readSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const FILES = 20_000;
const TOTAL_BYTES = 200 * 1000 * 1000;
const ROUNDS = 9;

const { fingerprintWorkspace } = await import(
  pathToFileURL(path.join(process.env.VELMO_SCRIPTS_DIR, "parallel-host/goalValidation.mjs")).href
);

// Files of varied sizes (1 to ~19 KiB, 10 KB on average) spread over nested folders.
// With `streamFile`, the same bytes are also written there one after the other.
function populate(root, seed, streamFile) {
  let state = seed;
  const next = () => (state = (state * 1103515245 + 12345) % 2147483648);
  const stream = streamFile ? openSync(streamFile, "w") : null;
  let written = 0;
  for (let i = 0; i < FILES; i += 1) {
    const remaining = TOTAL_BYTES - written;
    const size = i === FILES - 1 ? remaining : Math.min(remaining, 1 + (next() % 19_999));
    const bytes = Buffer.alloc(size, (i % 251) + 1);
    const folder = path.join(root, `d${i % 40}`, `e${i % 7}`);
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, `file-${i}.txt`), bytes);
    if (stream !== null) writeFileSync(stream, bytes);
    written += size;
  }
  if (stream !== null) closeSync(stream);
}

function hashStream(file) {
  const hash = createHash("sha256");
  const buffer = Buffer.allocUnsafe(1024 * 1024);
  const fd = openSync(file, "r");
  for (let read; (read = readSync(fd, buffer, 0, buffer.length, null)) > 0; ) hash.update(buffer.subarray(0, read));
  closeSync(fd);
  return hash.digest("hex");
}

function time(run) {
  const started = process.hrtime.bigint();
  run();
  return Number(process.hrtime.bigint() - started) / 1e6;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const base = mkdtempSync(path.join(tmpdir(), "velmo-fingerprint-bench-"));
try {
  const workspace = path.join(base, "workspace");
  const streamFile = path.join(base, "workspace.stream");
  populate(workspace, 1, streamFile);
  populate(path.join(workspace, "node_modules"), 2, null);

  execFileSync("sync");
  const fingerprint = fingerprintWorkspace(workspace);
  if (fingerprint.files !== FILES || fingerprint.bytes !== TOTAL_BYTES) throw new Error("unexpected workspace");
  hashStream(streamFile);

  const walked = [];
  const streamed = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    if (round % 2 === 0) {
      walked.push(time(() => fingerprintWorkspace(workspace)));
      streamed.push(time(() => hashStream(streamFile)));
    } else {
      streamed.push(time(() => hashStream(streamFile)));
      walked.push(time(() => fingerprintWorkspace(workspace)));
    }
  }
  const ratio = median(walked) / median(streamed);
  const rounds = walked.map((ms, round) => ms / streamed[round]).sort((a, b) => a - b);
  console.log(`fingerprintWorkspace  ${FILES} files, ${TOTAL_BYTES / 1e6} MB: median ${median(walked).toFixed(1)} ms`);
  console.log(`single-stream SHA-256 ${TOTAL_BYTES / 1e6} MB: median ${median(streamed).toFixed(1)} ms`);
  const load = loadavg().map((l) => l.toFixed(2)).join(" ");
  console.log(
    `ratio ${ratio.toFixed(2)} (goal ≤ 2.00), single rounds ${rounds[0].toFixed(2)}–${rounds.at(-1).toFixed(2)}; ` +
      `load average ${load} on ${availableParallelism()} cores`,
  );
} finally {
  rmSync(base, { recursive: true, force: true });
}
