// runWorker on a fake worker that writes a 100 MB transcript of JSON lines before its terminal
// frame, against reading the same stream from the same kind of process, splitting it into lines
// and parsing each with JSON.parse. The two alternate in one run; the closing line prints the
// ratio of the medians and the machine's load.
import { spawn } from "node:child_process";
import { chmodSync, closeSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { availableParallelism, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";

const TOTAL_BYTES = 100 * 1000 * 1000;
const ROUNDS = 7;

const { runWorker, workerSucceeded } = await import(
  pathToFileURL(path.join(process.env.VELMO_SCRIPTS_DIR, "parallel-host/parallelIntegrator.mjs")).href
);

// Thinking and text deltas of 50 to ~4,000 characters, a long tool result now and then, and the
// closing frames.
function writeTranscript(file) {
  const fd = openSync(file, "w");
  let state = 7;
  const next = () => (state = (state * 1103515245 + 12345) % 2147483648);
  let written = 0;
  let batch = "";
  while (written < TOTAL_BYTES) {
    const long = next() % 500 === 0;
    const size = long ? 200_000 : 50 + (next() % 4000);
    const line = JSON.stringify({ type: "message_update", delta: { type: "thinking_delta", text: "p".repeat(size) } }) + "\n";
    batch += line;
    written += line.length;
    if (batch.length > 1 << 20) {
      writeSync(fd, batch);
      batch = "";
    }
  }
  batch += JSON.stringify({ type: "message_end", message: { role: "assistant", content: [{ type: "text", text: "Feito." }] } }) + "\n";
  batch += JSON.stringify({ type: "turn_end", message: { usage: { input: 1, output: 2, totalTokens: 3, cost: { total: 0.01 } } } }) + "\n";
  batch += JSON.stringify({ type: "agent_end", isTerminal: true }) + "\n";
  writeSync(fd, batch);
  closeSync(fd);
}

function reference(file) {
  return new Promise((resolve) => {
    const child = spawn("cat", [file], { stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.setEncoding("utf8");
    let pending = "";
    let frames = 0;
    const line = (text) => {
      try {
        if (JSON.parse(text)?.type === "agent_end") frames += 1;
      } catch {
        // not JSON
      }
    };
    child.stdout.on("data", (chunk) => {
      const lines = (pending + chunk).split("\n");
      pending = lines.pop();
      for (const text of lines) line(text);
    });
    child.on("close", () => {
      if (pending !== "") line(pending);
      resolve(frames);
    });
  });
}

async function time(run) {
  const started = process.hrtime.bigint();
  const answer = await run();
  return { ms: Number(process.hrtime.bigint() - started) / 1e6, answer };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const root = mkdtempSync(path.join(tmpdir(), "velmo-bench-worker-scan-"));
try {
  const transcript = path.join(root, "transcript.jsonl");
  writeTranscript(transcript);
  const worker = path.join(root, "worker");
  const fd = openSync(worker, "w");
  writeSync(fd, `#!/bin/sh\nexec cat '${transcript}'\n`);
  closeSync(fd);
  chmodSync(worker, 0o755);

  const scans = [];
  const references = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const scan = await time(() => runWorker({ binary: worker, cwd: root, prompt: "bench" }));
    if (!workerSucceeded(scan.answer) || scan.answer.assistantReply !== "Feito.") throw new Error("the scan missed the closing frames");
    const plain = await time(() => reference(transcript));
    if (plain.answer !== 1) throw new Error("the reference missed the terminal frame");
    scans.push(scan.ms);
    references.push(plain.ms);
    console.log(`round ${round + 1}: runWorker ${scan.ms.toFixed(0)} ms, read+split+parse ${plain.ms.toFixed(0)} ms`);
  }
  const ratio = median(scans) / median(references);
  console.log(
    `runWorker scan of a ${TOTAL_BYTES / 1e6} MB transcript: median ${median(scans).toFixed(0)} ms against ` +
      `${median(references).toFixed(0)} ms for reading, splitting and parsing; ratio ${ratio.toFixed(2)} (goal at most 1.5); ` +
      `load ${loadavg()[0].toFixed(1)} on ${availableParallelism()} cores`,
  );
} finally {
  rmSync(root, { recursive: true, force: true });
}
