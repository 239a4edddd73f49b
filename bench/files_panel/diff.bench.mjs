// The files panel's line diff at the largest table it builds (1,414 × 1,414 changed lines, just
// under the 2,000,000-cell limit) against a bare fill and walk of a Uint16Array of the same size
// with the same loops. The two alternate in one run, each going first in every other round; the
// closing lines print the ratio of the medians (goal ≤ 3), the spread of the ratios of single
// rounds, and the machine's load. Reads the diff's TypeScript source directly.
// Run: node22 --experimental-strip-types --expose-gc bench/files_panel/diff.bench.mjs [rounds]
import { availableParallelism, loadavg } from "node:os";

const { diffLines, MAX_DIFF_CELLS } = await import("../../frontend/src/files/diff.ts");

const SIDE = 1414;
const ROUNDS = Number(process.argv[2] || 31);
if (SIDE * SIDE > MAX_DIFF_CELLS) throw new Error("the benchmark's table is over the diff's limit");

// Every line changed: nothing common at either end, so the whole text is the table.
const lines = (prefix) => Array.from({ length: SIDE }, (_, i) => `${prefix} ${i} const valor = ${i * 7};`);
const saved = lines("antes").join("\n") + "\n";
const edited = lines("depois").join("\n") + "\n";

// The reference: the same table filled from the end with the larger neighbour, then walked.
function bareFillAndWalk(m, n) {
  const width = n + 1;
  const table = new Uint16Array((m + 1) * width);
  for (let i = m - 1; i >= 0; i--) {
    const row = i * width;
    const below = row + width;
    for (let j = n - 1; j >= 0; j--) table[row + j] = Math.max(table[below + j], table[row + j + 1]) + ((i ^ j) & 1);
  }
  let i = 0;
  let j = 0;
  let steps = 0;
  while (i < m && j < n) {
    if (table[i * width + j + 1] > table[(i + 1) * width + j]) j++;
    else i++;
    steps++;
  }
  return steps + table[0];
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
let sink = 0;
const diffTimes = [];
const bareTimes = [];
// Each side starts on a collected heap (with --expose-gc), so neither pays for the other's garbage.
const timeDiff = () => {
  globalThis.gc?.();
  const started = performance.now();
  const diff = diffLines(saved, edited);
  const ms = performance.now() - started;
  if (diff.block || diff.lines.length !== 2 * SIDE) throw new Error("unexpected diff");
  return ms;
};
const timeBare = () => {
  globalThis.gc?.();
  const started = performance.now();
  sink += bareFillAndWalk(SIDE, SIDE);
  return performance.now() - started;
};
for (let round = 0; round < ROUNDS + 1; round++) {
  let diff;
  let bare;
  if (round % 2 === 0) {
    diff = timeDiff();
    bare = timeBare();
  } else {
    bare = timeBare();
    diff = timeDiff();
  }
  // The first round warms both up.
  if (round > 0) {
    diffTimes.push(diff);
    bareTimes.push(bare);
  }
}
const ratio = median(diffTimes) / median(bareTimes);
const rounds = diffTimes.map((ms, round) => ms / bareTimes[round]).sort((a, b) => a - b);
console.log(`diffLines ${SIDE} x ${SIDE} changed lines: median ${median(diffTimes).toFixed(1)} ms`);
console.log(`bare Uint16Array fill and walk ${SIDE} x ${SIDE}: median ${median(bareTimes).toFixed(1)} ms (${sink > 0 ? "used" : ""})`);
const load = loadavg().map((l) => l.toFixed(2)).join(" ");
console.log(
  `ratio ${ratio.toFixed(2)} (goal ≤ 3.00), single rounds ${rounds[0].toFixed(2)}–${rounds.at(-1).toFixed(2)}; ` +
    `load average ${load} on ${availableParallelism()} cores`,
);
