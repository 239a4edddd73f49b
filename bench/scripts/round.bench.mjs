// One Builder round (two writers and a reviewer, fake workers, a real repository) driven through
// the goal extension in the chat stand-in, the headless relay and velmo-dispatch, against the same
// round requested straight through velmo-dispatch. A and B alternate in one run; each is timed
// from the request to its result (A: the goal's record holding the applied result). The closing
// line prints the ratio of the medians and the machine's load.
import { loadavg } from "node:os";

import { openSession, b64 } from "../../tests/scripts/goal_builder_e2e/session.mjs";
import { startDispatch } from "../../tests/scripts/support/dispatch.mjs";
import { installFakeRuvo } from "../../tests/scripts/support/fakeRuvo.mjs";
import { dataFolder, tempDir } from "../../tests/scripts/support/folders.mjs";
import { makeRepo } from "../../tests/scripts/support/repo.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS || 10);
const TEAM = [
  { id: "api", objective: "Criar a API", role: "implementation", model: "modelo-a" },
  { id: "tela", objective: "Criar a tela", role: "implementation", model: "modelo-a" },
  { id: "revisor", objective: "Revisar a entrega", role: "review", model: "modelo-b" },
];
const REQUEST = "RUVO_RORUVO_PARALLEL_REQUEST:";
const binary = installFakeRuvo(tempDir("velmo-fake-"), { print: {} });
const direct = startDispatch(dataFolder());
let nextRequestedAt = 1_700_000_000_000;

/** @param {number[]} values */
const median = (values) => {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.floor(sorted.length / 2)];
};

/** A: the round through the goal; answers its time and the request the goal sent. */
async function throughGoal() {
  const session = openSession({ repo: makeRepo(), binary, script: { turns: [] } });
  await session.stateWhere(() => true); // the extension is loaded and reported its state
  const start = performance.now();
  session.prompt(
    `/roruvo-goal start --objective64=${b64("Entregar o login")} --builder64=${b64(JSON.stringify({ tasks: TEAM }))}`,
  );
  const done = await session.stateWhere((state) => state.parallelBatch?.status === "done");
  const elapsed = performance.now() - start;
  if (done.parallelBatch.result.ok !== true) throw new Error(JSON.stringify(done.parallelBatch.result));
  const notice = session.notices().find(([, text]) => text.startsWith(REQUEST));
  await session.close();
  return { elapsed, request: JSON.parse(String(notice?.[1]).slice(REQUEST.length)) };
}

/** B: the same round requested straight. @param {Record<string, unknown>} request */
async function straight(request) {
  const repo = makeRepo();
  const own = { ...request, cwd: repo, binary, goalId: "bench", requestedAt: nextRequestedAt++ };
  const start = performance.now();
  const answer = await direct.call("run_parallel_builder_batch", { request: own });
  const elapsed = performance.now() - start;
  if (!answer.ok || answer.value.ok !== true) throw new Error(JSON.stringify(answer));
  return elapsed;
}

/** @type {number[]} */
const a = [];
/** @type {number[]} */
const b = [];
for (let round = 0; round < ROUNDS; round += 1) {
  const goal = await throughGoal();
  a.push(goal.elapsed);
  b.push(await straight(goal.request));
}
await direct.end();
const [ma, mb] = [median(a), median(b)];
console.log(`round through the goal, relay and velmo-dispatch: median ${ma.toFixed(1)} ms over ${ROUNDS}`);
console.log(`round straight through velmo-dispatch: median ${mb.toFixed(1)} ms over ${ROUNDS}`);
console.log(
  `ratio ${(ma / mb).toFixed(2)} (goal: at most 1.2); load ${loadavg()
    .map((x) => x.toFixed(2))
    .join(" ")}`,
);
