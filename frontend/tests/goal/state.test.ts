import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { goalBase64, programStartArguments, startArguments } from "../../src/goal/commands";
import { goalControls, journey, summaryLine, taskLines, usageText } from "../../src/goal/display";
import { parseGoalNotice, readGoalState, type GoalState } from "../../src/goal/state";

const base = { schema: 1, id: "g1", status: "active", objective: "Entregar" };
const read = (extra: Record<string, unknown>): GoalState => {
  const n = readGoalState({ ...base, ...extra });
  if (n.kind !== "state") throw new Error(`not a state: ${n.kind}`);
  return n.state;
};

describe("goal notice", () => {
  it.each([
    ["invalid JSON", "RUVO_RORUVO_GOAL_STATE:{nope", "invalid"],
    ["schema 2", 'RUVO_RORUVO_GOAL_STATE:{"schema":2,"id":"g","status":"active"}', "invalid"],
    [
      "unknown status",
      'RUVO_RORUVO_GOAL_STATE:{"schema":1,"id":"g","status":"running"}',
      "invalid",
    ],
    ["no id", 'RUVO_RORUVO_GOAL_STATE:{"schema":1,"status":"active"}', "invalid"],
    ["idle", 'RUVO_RORUVO_GOAL_STATE:{"schema":1,"status":"idle"}', "idle"],
    ["a state", 'RUVO_RORUVO_GOAL_STATE:{"schema":1,"id":"g","status":"paused"}', "state"],
  ])("%s reads as %s", (_name, text, kind) => {
    expect(parseGoalNotice(text).kind).toBe(kind);
  });

  it.each([
    [{ builder: { enabled: true, maxRounds: 2, roundsUsed: 0 } }, 18],
    [{}, 6],
  ])("caps parallelTasksUsed 25 by the Builder (%o → %i)", (extra, cap) => {
    expect(read({ ...extra, parallelTasksUsed: 25 }).parallelTasksUsed).toBe(cap);
  });

  it("drops fields of the wrong kind and cuts texts and lists", () => {
    const g = read({
      objective: "x".repeat(9000),
      criteria: 42,
      validators: ["a".repeat(300), 7, "b", "c", "d", "e", "f"],
      evidence: Array.from({ length: 25 }, (_, i) => `e${i}`),
      delegationsUsed: 5,
      pauseReason: ["no"],
    });
    expect(g.objective).toHaveLength(8000);
    expect(g.criteria).toBeUndefined();
    expect(g.pauseReason).toBeUndefined();
    expect(g.validators).toEqual(["a".repeat(280), "b", "c", "d", "e"]);
    expect(g.evidence).toHaveLength(20);
    expect(g.delegationsUsed).toBe(2);
  });

  it.each([
    [30, undefined],
    [60, 60],
    [10_000, 7200],
  ])("maxDurationSeconds %i reads as %s", (v, out) => {
    expect(read({ maxDurationSeconds: v }).maxDurationSeconds).toBe(out);
  });

  it("keeps six tasks, drops wave ids that name no task, and two per wave", () => {
    const tasks = Array.from({ length: 7 }, (_, i) => ({ id: `t${i}`, objective: "o" }));
    const g = read({
      parallelBatch: {
        status: "pending-host",
        requestedAt: 5,
        tasks,
        taskIds: ["t0", "t1", "t2"],
        waves: [["t0", "zz", "t1", "t2"], ["t2"]],
      },
    });
    expect(g.parallelBatch?.tasks).toHaveLength(6);
    expect(g.parallelBatch?.waves).toEqual([["t0", "t1"], ["t2"]]);
  });

  it("reads the Builder's roster and resume point strictly", () => {
    const hex = "ABCDEF0123".repeat(4);
    const g = read({
      builder: {
        enabled: true,
        maxRounds: 3,
        roundsUsed: 9,
        roster: [
          { id: "worker 1", role: "review", model: "a/b" },
          { id: "w1", role: "review", model: "a/b" },
          { id: "w2", role: "chef", model: "a/b" },
        ],
        resume: {
          candidateCommit: hex,
          targetBaseCommit: hex.slice(1),
          recoveryBranches: ["ruvo-roruvo/goal-g1/task-w1", "main"],
        },
      },
    });
    expect(g.builder?.roundsUsed).toBe(3);
    expect(g.builder?.roster).toEqual([
      { id: "w1", role: "review", model: "a/b", thinking: "auto" },
    ]);
    expect(g.builder?.resume).toEqual({
      candidateCommit: hex.toLowerCase(),
      recoveryBranches: ["ruvo-roruvo/goal-g1/task-w1"],
    });
  });

  it.each([
    [{ algorithm: "sha256", digest: "a".repeat(64), files: 3, bytes: 10 }, true],
    [{ algorithm: "sha1", digest: "a".repeat(64), files: 3, bytes: 10 }, false],
    [{ algorithm: "sha256", digest: "a".repeat(63), files: 3, bytes: 10 }, false],
    [{ algorithm: "sha256", digest: "a".repeat(64), files: 1.5, bytes: 10 }, false],
  ])("workspaceFingerprint %o kept: %s", (fp, kept) => {
    const g = read({ validation: { status: "passed", workspaceFingerprint: fp } });
    expect(g.validation?.workspaceFingerprint !== undefined).toBe(kept);
  });

  it("keeps a program only when its current step is among its steps", () => {
    expect(read({ program: { currentStepId: "b", steps: ["a", "b"] } }).program).toBeDefined();
    expect(read({ program: { currentStepId: "c", steps: ["a", "b"] } }).program).toBeUndefined();
  });
});

describe("what the card shows", () => {
  it.each([
    ["active", [], ["Pausar", "Parar objetivo"], null],
    ["paused", [], ["Continuar", "Parar objetivo"], "Pausado · continuar"],
    ["budget-limited", [], ["Parar objetivo", "Novo objetivo"], "Limite atingido · revisar"],
    [
      "complete-pending-validation",
      ["npm test"],
      ["Validar critérios", "Novo objetivo"],
      "Conclusão declarada · validar",
    ],
    [
      "complete-pending-validation",
      [],
      ["Confirmar revisão manual", "Novo objetivo"],
      "Conclusão declarada · revisar e confirmar",
    ],
    ["validation-running", ["npm test"], ["Interromper validação"], "Validando · interromper"],
    [
      "validation-stale",
      ["npm test"],
      ["Revalidar arquivos alterados", "Novo objetivo"],
      "Arquivos mudaram · revalidar",
    ],
    ["validated", ["npm test"], ["Validar novamente", "Novo objetivo"], null],
    ["manual-confirmed", [], ["Novo objetivo"], null],
  ])("%s with validators %o", (status, validators, labels, summary) => {
    const g = read({ status, validators });
    expect(goalControls(g).map((c) => c.label)).toEqual(labels);
    expect(summaryLine(g)).toBe(summary);
  });

  it("the journey marks the step the goal is on", () => {
    expect(journey(read({ status: "blocked" })).map((s) => [s.detail, s.state])).toEqual([
      ["Registrado", "done"],
      ["Bloqueado", "fault"],
      ["Pendente", "todo"],
      ["Após validar", "todo"],
    ]);
    expect(journey(read({ status: "paused" }))[1]).toMatchObject({
      detail: "Pausado",
      state: "current",
    });
    expect(journey(read({ status: "validation-failed" }))[2]).toMatchObject({
      detail: "Validação falhou",
      state: "fault",
    });
    expect(journey(read({ status: "validated" }))[3]).toMatchObject({
      detail: "Verificado",
      state: "done",
    });
  });

  it("each batch task reads its state, verdict and usage", () => {
    const g = read({
      parallelBatch: {
        status: "done",
        requestedAt: 1,
        tasks: [{ id: "a", role: "frontend" }, ...["b", "c", "d", "e"].map((id) => ({ id }))],
        result: {
          ok: false,
          merged: [{ taskId: "a", reason: "" }],
          failed: [{ taskId: "b", reason: "quebrou" }],
          skipped: [{ taskId: "c", blockedBy: "b" }],
          workers: [
            { taskId: "e", succeeded: true },
            { taskId: "a", usage: { totalTokens: 12345, costUsd: 0.0012 } },
            {
              taskId: "b",
              assistantReply: "RESULTADO_BUILDER: CHANGES",
              usage: { inputTokens: 10, outputTokens: 2 },
            },
          ],
        },
      },
    });
    expect(taskLines(g)[0].role).toBe("Frontend");
    expect(taskLines(g).map((t) => [t.state, t.reason, t.verdict, t.usage])).toEqual([
      ["integrado", "", null, "12.345 tokens · US$ 0,00120 reportados"],
      ["falhou", "quebrou", "CHANGES", "10 entrada · 2 saída"],
      [
        "bloqueado por dependência",
        "Dependência b não concluiu com sucesso.",
        null,
        "Uso não informado pelo Ruvo",
      ],
      ["aguardando o Velmo", "", null, "Uso não informado pelo Ruvo"],
      ["sem alterações para integrar", "", null, "Uso não informado pelo Ruvo"],
    ]);
    expect(usageText(undefined)).toBe("Uso não informado pelo Ruvo");
  });
});

describe("goal command arguments", () => {
  it("Base64 of the trimmed UTF-8 text equals Node's", () => {
    expect(goalBase64("  ação ✓ 😀 ")).toBe(Buffer.from("ação ✓ 😀", "utf8").toString("base64"));
  });

  it("start carries only the arguments given", () => {
    expect(startArguments({ objective: "a", maxContinuations: 6, maxMinutes: 60 })).toBe(
      "--objective64=YQ== --max=6 --max-time=3600",
    );
    expect(
      startArguments({
        objective: "a",
        criteria: "b",
        validators: "c",
        builder: { maxRounds: 2, tasks: [] },
        maxContinuations: 4,
        maxMinutes: 30,
      }),
    ).toBe(
      `--objective64=YQ== --criteria64=Yg== --validators64=Yw== --builder64=${Buffer.from('{"maxRounds":2,"tasks":[]}').toString("base64")} --max=4 --max-time=1800`,
    );
  });

  it.each([
    [" site-v2 ", "obj", { ok: true, args: "start site-v2 --objective64=b2Jq" }],
    ["Site", "obj", { ok: false, error: "O identificador do pipeline é inválido." }],
    ["a-", "obj", { ok: false, error: "O identificador do pipeline é inválido." }],
    [
      "ok",
      "  ",
      { ok: false, error: "Descreva o resultado esperado antes de iniciar o pipeline." },
    ],
  ])("program start %s", (id, objective, out) => {
    expect(programStartArguments(id, objective)).toEqual(out);
  });
});

describe("the goal's face", () => {
  // The goal extension's record as its notice carries it (its own counters and retry keys, the
  // host's result with its nulls and conflict paths): the page keeps exactly the face the back
  // end declares, whose JSON the contract records test reads and writes back byte for byte.
  it("the page's reading of a notice is the back end's goal record", () => {
    const notice = {
      schema: 1,
      id: "g1",
      status: "paused",
      objective: "Busca no catálogo",
      criteria: "Testes verdes",
      cwd: "/home/voce/projeto",
      validators: ["npm test"],
      checkpoint: "Busca pronta",
      evidence: ["a", "b"],
      continuations: 2,
      maxContinuations: 4,
      maxDelegations: 2,
      delegationsUsed: 1,
      parallelTasksUsed: 2,
      builder: {
        enabled: true,
        maxRounds: 2,
        roundsUsed: 1,
        lastGate: "changes-required",
        targetBaseCommit: null,
        resume: {
          candidateCommit: "0123456789ABCDEF0123456789abcdef01234567",
          targetBaseCommit: "89abcdef0123456789abcdef0123456789abcdef",
          recoveryBranches: ["ruvo-roruvo/goal-g1/task-w1", "outro/ramo"],
        },
        roster: [
          { id: "dev", role: "implementation", model: "openai/gpt-5", thinking: "high" },
          { id: "revisor", role: "review", model: "", thinking: "", scope: ["src/"] },
          { id: "x", role: "chef", thinking: "auto" },
        ],
      },
      stagnantContinuations: 0,
      progressRevision: 3,
      consumedProgressRevision: 3,
      repeatedFailureCount: 0,
      startedAt: 1765700000000,
      maxDurationSeconds: 1800,
      elapsedSeconds: 95.5,
      activeSince: 1765700000000,
      updatedAt: 1765700009000,
      idempotencyKeys: ["0123456789abcdef0123456789abcdef"],
      program: {
        programId: "entrega",
        program: { schemaVersion: 1 },
        steps: ["planejar", "testar"],
        currentStepId: "testar",
        rootObjective: "Entregar",
        validators: [],
      },
      pauseReason: "A revisão pediu mudanças.",
      validation: {
        status: "failed",
        cwd: "/home/voce/projeto",
        startedAt: 1765700001000,
        finishedAt: 1765700002000,
        passed: false,
        results: [
          { command: "npm test", exitCode: null, timedOut: true, durationMs: 12, output: "" },
        ],
        workspaceFingerprint: {
          algorithm: "sha256",
          digest: "ab".repeat(32),
          files: 3,
          bytes: 120,
        },
      },
      parallelBatch: {
        status: "done",
        requestedAt: 1765700000000,
        builderRound: 1,
        tasks: [
          {
            id: "w1",
            objective: "Implemente a busca.",
            role: "implementation",
            skills: ["03-backend-api"],
            participantId: "dev",
          },
          {
            id: "r1",
            objective: "Revise.",
            role: "review",
            outputMode: "analysis",
            dependsOn: ["w1"],
          },
        ],
        taskIds: ["w1", "r1"],
        waves: [["w1"], ["r1", "zz"]],
        result: {
          builderGate: "changes-required",
          candidateCommit: null,
          conflicted: [
            {
              branch: "ruvo-roruvo/goal-g1/task-b",
              path: "/tmp/wt/b",
              reason: "merge-conflict",
              taskId: "b",
            },
          ],
          failed: [{ reason: "O revisor pediu mudanças.", taskId: "w1" }],
          gateReviewers: [{ taskId: "r1", verdict: "CHANGES" }],
          merged: [],
          message: "A revisão pediu mudanças.",
          noop: [],
          ok: false,
          skipped: [{ blockedBy: "w1", reason: "Dependência não concluída.", taskId: "d" }],
          stage: "review-gate",
          workers: [
            {
              assistantReply: "Feito.",
              branch: "ruvo-roruvo/goal-g1/task-w1",
              classifierSource: null,
              durationMs: 900,
              exitCode: 0,
              model: "openai/gpt-5",
              outputMode: "changes",
              role: "implementation",
              routeReason: null,
              routerCostUsd: 0.0012,
              skillsLoaded: ["03-backend-api"],
              succeeded: true,
              taskId: "w1",
              tier: "complex",
              usage: { costUsd: 0.5, inputTokens: 10, outputTokens: 20, totalTokens: 30 },
            },
            {
              reviewVerdict: "CHANGES",
              role: "review",
              succeeded: true,
              taskId: "r1",
              model: null,
            },
          ],
          combinedValidation: {
            passed: true,
            results: [{ command: "npm test", exitCode: 0 }],
            status: "passed",
          },
        },
      },
    };
    const fixture = readFileSync(
      path.join(__dirname, "../../../tests/contract_records/fixtures/builder-round.jsonl"),
      "utf8",
    );
    const face = fixture.split("\n").find((line) => line.startsWith("GoalState "));
    const n = readGoalState(notice);
    expect(n.kind).toBe("state");
    expect(`GoalState ${JSON.stringify(n.kind === "state" ? n.state : null)}`).toBe(face);
  });
});
