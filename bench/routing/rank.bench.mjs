// Choosing by ranking among 2,000 offered models against a catalogue of 4 × 1,500 entries with
// the catalogue's index already built, against building that index once. The two alternate in
// one run; the closing line prints the ratio of the medians (goal ≤ 0.5: the index is reused, not
// rebuilt per prompt) and the machine's load. Reads the module's TypeScript source directly.
// Run: node22 --experimental-strip-types bench/routing/rank.bench.mjs [rounds]
import { availableParallelism, loadavg } from "node:os";

const { buildIndex, chooseByRanking, indexFor } =
  await import("../../frontend/src/routing/rank.ts");

const ROUNDS = Number(process.argv[2] || 15);
const ENTRIES = 1500;
const MODELS = 2000;
const CATEGORIES = ["coding", "agentic", "intelligence", "latency"];

const entry = (i, c) => ({
  id: `vendor${i % 17}/model-${i}-family-${c}`,
  canonicalSlug: `vendor${i % 17}/model-${i}-family`,
  name: `Model ${i} Family (preview)`,
  rank: ((i * 7919) % ENTRIES) + 1,
  promptUsdPerToken: i % 11 === 0 ? null : (i % 97) / 1e6,
  completionUsdPerToken: (i % 89) / 1e6,
});
const catalog = {
  source: "bench",
  updatedAt: 1,
  benchmarks: Object.fromEntries(
    CATEGORIES.map((c) => [
      c,
      Array.from({ length: ENTRIES }, (_, i) => entry(i, c)),
    ]),
  ),
};
const models = Array.from({ length: MODELS }, (_, i) => ({
  provider: `p${i % 9}`,
  id: `model-${i}-family`,
  name: `Model ${i} Family`,
}));
const prefs = { objective: "balanced", scope: "all", provider: "" };

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
indexFor(catalog);
let sink = 0;
const choose = [];
const build = [];
for (let round = 0; round < ROUNDS + 1; round++) {
  const t0 = performance.now();
  const c = chooseByRanking(catalog, "coding", models, prefs);
  const t1 = performance.now();
  const index = buildIndex(catalog);
  const t2 = performance.now();
  if (!c) throw new Error("no model chosen");
  sink += c.rank + index.coding.size;
  // The first round warms both up.
  if (round === 0) continue;
  choose.push(t1 - t0);
  build.push(t2 - t1);
}
const ratio = median(choose) / median(build);
console.log(`choose (index built): median ${median(choose).toFixed(2)} ms`);
console.log(`build index once:     median ${median(build).toFixed(2)} ms`);
console.log(
  `ratio ${ratio.toFixed(3)} (goal ≤ 0.5) · load ${loadavg()
    .map((x) => x.toFixed(2))
    .join(" ")} on ${availableParallelism()} cores · ${sink > 0 ? "ok" : ""}`,
);
if (ratio > 0.5) process.exitCode = 1;
