// @ts-check
// `/roruvo-goal status` on an active goal in a branch of 100,000 entries whose goal record lies
// near the start, so reading the goal walks almost the whole branch and the retry ledger is
// rebuilt (each call goes to a fresh extension instance), against one bare backward scan of the
// same entries that finds the same record. The two alternate in one run; the closing line prints
// the ratio of the medians and the machine's load.
import { availableParallelism, loadavg } from "node:os";

import { FakeAgent, GOAL_STATE_PREFIX } from "../../tests/scripts/support/fakeZu.mjs";
import { stagedModule } from "../../tests/scripts/support/folders.mjs";

const ENTRIES = 100_000;
const GOAL_AT = 10;
const SAMPLES = 201;
const WARM_UP = 20;
const GOAL_ENTRY = "com.ruvo-roruvo.goal.v1";
const NOW = Date.now();

// An active goal as large as a record gets: 20 evidence items, a full checkpoint, 512 retry keys.
const goal = {
  schema: 1,
  id: "0f8fad5b-d9cb-469f-a165-70867728950e",
  status: "active",
  objective: "Corrigir o login ".repeat(400).trim(),
  cwd: process.cwd(),
  checkpoint: "c".repeat(2000),
  evidence: Array.from({ length: 20 }, (_, i) => `${i} `.repeat(100)),
  continuations: 1,
  maxContinuations: 8,
  maxDelegations: 2,
  delegationsUsed: 0,
  parallelTasksUsed: 0,
  stagnantContinuations: 0,
  progressRevision: 1,
  consumedProgressRevision: 1,
  repeatedFailureCount: 0,
  startedAt: NOW,
  maxDurationSeconds: 7200,
  elapsedSeconds: 0,
  activeSince: NOW,
  updatedAt: NOW,
  idempotencyKeys: Array.from({ length: 512 }, (_, i) => i.toString(16).padStart(32, "0")),
};

/** The branch: a header, a few messages, the goal, then messages and other extensions' entries. */
function branch() {
  /** @type {{ type: string, [key: string]: unknown }[]} */
  const entries = [{ type: "session", cwd: process.cwd() }];
  for (let i = 1; i < ENTRIES; i += 1) {
    if (i === GOAL_AT) entries.push({ type: "custom", customType: GOAL_ENTRY, data: goal });
    else if (i % 50 === 0)
      entries.push({ type: "custom", customType: "outra.extensao", data: { n: i } });
    else
      entries.push({
        type: "message",
        message: {
          role: i % 2 ? "assistant" : "user",
          content: [{ type: "text", text: `mensagem ${i}` }],
        },
      });
  }
  return entries;
}

/** The reference: one backward scan for the last valid goal entry. @param {any[]} entries */
function bareScan(entries) {
  for (let i = entries.length - 1; i >= 0; i -= 1) {
    const entry = entries[i];
    if (entry.type !== "custom" || entry.customType !== GOAL_ENTRY) continue;
    const data = entry.data;
    if (
      data !== null &&
      typeof data === "object" &&
      data.schema === 1 &&
      typeof data.id === "string"
    ) {
      if (typeof data.objective === "string") return data;
    }
  }
  return null;
}

/** @param {() => unknown} run */
async function time(run) {
  const started = process.hrtime.bigint();
  await run();
  return Number(process.hrtime.bigint() - started) / 1e6;
}

const median = (/** @type {number[]} */ values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const entries = branch();
// The agent loads the module once; each agent below gets its own extension instance (its own goal
// and ledger) from it, without a session start, so the goal stays active.
const extension = await import(stagedModule("extensions", "ruvo-studio-goal-extension.mjs"));
async function freshAgent() {
  const agent = new FakeAgent({ cwd: process.cwd(), entries });
  await extension.default(agent.zu);
  return agent;
}

const check = await freshAgent();
await check.runCommand("/roruvo-goal status");
const notice = check.notices.at(-1)?.text ?? "";
if (notice !== GOAL_STATE_PREFIX + JSON.stringify(goal) || bareScan(entries) !== goal)
  throw new Error("the two do not find the same record");

const status = [];
const scan = [];
for (let i = 0; i < WARM_UP + SAMPLES; i += 1) {
  const agent = await freshAgent();
  const a = await time(() => agent.runCommand("/roruvo-goal status"));
  const b = await time(() => bareScan(entries));
  if (i < WARM_UP) continue;
  status.push(a);
  scan.push(b);
}
const ratio = median(status) / median(scan);
console.log(`/roruvo-goal status, ${ENTRIES} entries: median ${median(status).toFixed(3)} ms`);
console.log(`bare backward scan, ${ENTRIES} entries: median ${median(scan).toFixed(3)} ms`);
const load = loadavg()
  .map((l) => l.toFixed(2))
  .join(" ");
console.log(
  `ratio ${ratio.toFixed(2)} (goal ≤ 1.50); load average ${load} on ${availableParallelism()} cores`,
);
