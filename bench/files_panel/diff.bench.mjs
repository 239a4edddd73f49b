// The files panel's line diff at the largest table it builds (1,414 × 1,414 changed lines, just
// under the 2,000,000-cell limit) against a bare fill and walk of a Uint16Array of the same size
// with the same loops. The two alternate in one run; the closing line prints the ratio of the
// medians (goal ≤ 3) and the machine's load. Reads the diff's TypeScript source directly.
// Run: node22 --experimental-strip-types bench/files_panel/diff.bench.mjs [rounds]
import { availableParallelism, loadavg } from "node:os";

const { diffLines, MAX_DIFF_CELLS } = await import("../../frontend/src/files/diff.ts");

const SIDE = 1414;
const ROUNDS = Number(process.argv[2] || 15);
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
for (let round = 0; round < ROUNDS + 1; round++) {
  const t0 = performance.now();
  const diff = diffLines(saved, edited);
  const t1 = performance.now();
  sink += bareFillAndWalk(SIDE, SIDE);
  const t2 = performance.now();
  if (diff.block || diff.lines.length !== 2 * SIDE) throw new Error("unexpected diff");
  // The first round warms both up.
  if (round > 0) {
    diffTimes.push(t1 - t0);
    bareTimes.push(t2 - t1);
  }
}
const ratio = median(diffTimes) / median(bareTimes);
console.log(`diffLines ${SIDE} x ${SIDE} changed lines: median ${median(diffTimes).toFixed(1)} ms`);
console.log(`bare Uint16Array fill and walk ${SIDE} x ${SIDE}: median ${median(bareTimes).toFixed(1)} ms (${sink > 0 ? "used" : ""})`);
const load = loadavg().map((l) => l.toFixed(2)).join(" ");
console.log(`ratio ${ratio.toFixed(2)} (goal ≤ 3.00); load average ${load} on ${availableParallelism()} cores`);
