// @ts-check
// What the Builder tests of the goal extension share: a Builder goal's configuration, the request
// notices it sends, results as the host writes them and the result command as the front end sends it.
import { b64, GOAL_ENTRY } from "../goal/goal.mjs";
import { PARALLEL_CANCEL_NOTICE, PARALLEL_REQUEST_NOTICE } from "../support/generated.mjs";

export const CANDIDATE = "c".repeat(40);
export const BASE = "b".repeat(40);
// The result of a round stopped by its cancellation.
export const CANCELLED = {
  ok: false,
  stage: "aborted",
  cancelled: true,
  merged: [],
  conflicted: [],
  failed: [],
  noop: [],
};
export { GOAL_ENTRY };

/** A participant of `role` with a model. @param {string} id @param {string} role @param {object} [extra] */
export function participant(id, role, extra = {}) {
  return { id, objective: `Foco de ${id}`, role, model: "modelo-a", ...extra };
}

/** Writer, writer, reviewer: the team of most tests. */
export const TEAM = [
  participant("api", "implementation"),
  participant("tela", "implementation"),
  participant("revisor", "review"),
];

/** Starts a Builder goal with `tasks` and clears what the start sent. @param {import("../support/fakeZu.mjs").FakeAgent} agent */
export async function startBuilder(agent, tasks = TEAM, maxRounds = 2, options = "") {
  await agent.runCommand(
    `/roruvo-goal start --objective64=${b64("Entregar o login")} --builder64=${b64(JSON.stringify({ maxRounds, tasks }))} ${options}`,
  );
}

/** The parsed request notices, in order. @param {import("../support/fakeZu.mjs").FakeAgent} agent */
export function requests(agent) {
  return agent.notices
    .filter((notice) => notice.text.startsWith(PARALLEL_REQUEST_NOTICE))
    .map((notice) => JSON.parse(notice.text.slice(PARALLEL_REQUEST_NOTICE.length)));
}

/** The parsed cancel notices, in order. @param {import("../support/fakeZu.mjs").FakeAgent} agent */
export function cancels(agent) {
  return agent.notices
    .filter((notice) => notice.text.startsWith(PARALLEL_CANCEL_NOTICE))
    .map((notice) => JSON.parse(notice.text.slice(PARALLEL_CANCEL_NOTICE.length)));
}

/**
 * Sends a result for the goal's round as the front end does.
 * @param {import("../support/fakeZu.mjs").FakeAgent} agent @param {object} result
 * @param {{ goalId?: string, requestedAt?: number | string } | null} [round] the goal's round by default
 */
export function sendResult(agent, result, round) {
  const state = agent.customData(GOAL_ENTRY).at(-1);
  const ids =
    round === null
      ? ""
      : ` --goalId=${round?.goalId ?? state.id} --requestedAt=${round?.requestedAt ?? state.parallelBatch.requestedAt}`;
  return agent.runCommand(
    `/roruvo-goal parallel result${ids} --result64=${b64(JSON.stringify(result))}`,
  );
}

/**
 * A Builder result as the host writes it: the writers merged, every reviewer of `reviewers`
 * passing on the candidate unless `receipts` says otherwise.
 * @param {Record<string, unknown>} [fields]
 */
export function passedResult(fields = {}, reviewers = ["t3"]) {
  return {
    ok: true,
    stage: "done",
    workers: [
      {
        taskId: "t1",
        role: "implementation",
        skillsLoaded: ["03-backend-api"],
        skillsMissing: [],
        succeeded: true,
        assistantReply: "API pronta.",
      },
      {
        taskId: "t3",
        role: "review",
        skillsLoaded: [],
        skillsMissing: ["11-reviewer"],
        succeeded: true,
      },
    ],
    merged: [
      { taskId: "t1", mergeCommit: CANDIDATE },
      { taskId: "t2", mergeCommit: CANDIDATE },
    ],
    conflicted: [],
    failed: [],
    noop: [],
    builderGate: "review-passed",
    gateReviewers: reviewers.map((taskId) => ({
      taskId,
      verdict: "PASS",
      evidenceCommit: CANDIDATE,
      evidence: [],
      valid: true,
    })),
    candidateCommit: CANDIDATE,
    targetBaseCommit: BASE,
    promotedCommit: CANDIDATE,
    ...fields,
  };
}

/**
 * A Builder result whose reviewer asked for changes, with the writers' clean recovery branches.
 * @param {string} goalId @param {Record<string, unknown>} [fields] @param {string[]} [ids] writer, writer, reviewer
 */
export function changesResult(goalId, fields = {}, [w1, w2, r] = ["t1", "t2", "t3"]) {
  const commit1 = "a".repeat(40);
  return {
    ok: false,
    stage: "review-gate",
    builderGate: "changes-required",
    targetBaseCommit: BASE,
    candidateCommit: CANDIDATE,
    gateReviewers: [
      { taskId: r, verdict: "CHANGES", evidenceCommit: CANDIDATE, evidence: [], valid: true },
    ],
    workers: [
      { taskId: w1, succeeded: true },
      { taskId: w2, succeeded: true },
      { taskId: r, succeeded: true, assistantReply: "CHANGES: falta validar a senha." },
    ],
    merged: [],
    conflicted: [],
    failed: [],
    noop: [],
    skipped: [],
    recovery: [
      {
        taskId: w1,
        branch: `ruvo-roruvo/goal-${goalId}/task-${w1}`,
        path: "/x/t1",
        commit: commit1,
        clean: true,
      },
      {
        taskId: w2,
        branch: `ruvo-roruvo/goal-${goalId}/task-${w2}`,
        path: "/x/t2",
        commit: CANDIDATE,
        clean: true,
      },
    ],
    ...fields,
  };
}
