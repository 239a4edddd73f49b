import { describe, expect, it } from "vitest";
import { BuilderLink, receiptOutcome, type BuilderDeps } from "../../src/goal/builder";
import { readGoalState, type GoalState } from "../../src/goal/state";

const origin = { generation: 3, cwd: "/p/app/", binary: " /usr/bin/ruvo " };

function link(over: Partial<BuilderDeps> = {}) {
  const runs: Record<string, unknown>[] = [];
  const prompts: { generation: number; message: string }[] = [];
  const cancels: [string, number][] = [];
  const sleeps: number[] = [];
  const deps: BuilderDeps = {
    desktop: true,
    run: async (r) => {
      runs.push(r);
      return { ok: true, merged: [{ taskId: "t1", reason: "" }] };
    },
    cancel: async (g, at) => void cancels.push([g, at]),
    receipt: async () => ({ status: "missing" }),
    sendPrompt: async (generation, message) => void prompts.push({ generation, message }),
    sleep: async (ms) => void sleeps.push(ms),
    ...over,
  };
  const l = new BuilderLink(deps);
  return { l, runs, prompts, cancels, sleeps, message: () => l.state.get().message };
}

const resultOf = (message: string) => {
  const b64 = message.match(/--result64=(\S+)$/)![1];
  return JSON.parse(Buffer.from(b64, "base64").toString("utf8"));
};

const request = (extra: Record<string, unknown> = {}) => ({
  goalId: "g1",
  requestedAt: 100,
  tasks: [{ id: "t1" }, { id: "t2" }],
  taskIds: ["t1", "t2"],
  ...extra,
});

describe("Builder rounds", () => {
  it("runs one round per key, in the session's folder with the typed binary, and hands the result back", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const t = link({
      run: async (r) => {
        t.runs.push(r);
        await gate;
        return { ok: true };
      },
    });
    const first = t.l.runRound(request({ binary: "/tmp/evil" }), origin);
    const second = t.l.runRound(request(), origin);
    release();
    await Promise.all([first, second]);
    expect(t.runs).toHaveLength(1);
    expect(t.runs[0]).toMatchObject({ cwd: "/p/app", binary: "/usr/bin/ruvo" });
    expect(t.prompts).toHaveLength(1);
    expect(t.prompts[0].generation).toBe(3);
    expect(t.prompts[0].message).toMatch(
      /^\/roruvo-goal parallel result --goalId=g1 --requestedAt=100 --result64=/,
    );
    expect(t.message()).toBe(
      "Rodada do Builder concluída; pareceres e evidências foram enviados ao coordenador.",
    );
    // the key was released: a later request of the same key runs
    await t.l.runRound(request(), origin);
    expect(t.runs).toHaveLength(2);
  });

  it("a failing call becomes a native-host result with every task failed", async () => {
    const t = link({ run: async () => Promise.reject(new Error("x".repeat(900))) });
    await t.l.runRound(request(), origin);
    const result = resultOf(t.prompts[0].message);
    expect(result).toMatchObject({ ok: false, stage: "native-host", workers: [], merged: [] });
    expect(result.message).toHaveLength(800);
    expect(
      result.failed.map((f: { taskId: string; reason: string }) => [f.taskId, f.reason.length]),
    ).toEqual([
      ["t1", 500],
      ["t2", 500],
    ]);
    expect(t.message()).toBe(
      "A rodada do Builder parou com um impedimento; confira o checkpoint no painel de atividade.",
    );
  });

  it.each([
    [
      { ok: false, stage: "in-progress" },
      "Esta rodada do Builder já está rodando em outra janela. Acompanhe o resultado da execução existente.",
    ],
    [
      { ok: false, cancelled: true },
      "Rodada do Builder interrompida; o Ruvo preservou o checkpoint e descartou integrações parciais.",
    ],
    [
      { ok: false, stage: "aborted" },
      "Rodada do Builder interrompida; o Ruvo preservou o checkpoint e descartou integrações parciais.",
    ],
  ])("%o sends nothing", async (answer, text) => {
    const t = link({ run: async () => answer });
    await t.l.runRound(request(), origin);
    expect(t.prompts).toEqual([]);
    expect(t.message()).toBe(text);
  });

  it("a request naming another folder runs nothing and reports a native-host failure", async () => {
    const t = link();
    await t.l.runRound(request({ cwd: "/p/other" }), origin);
    expect(t.runs).toEqual([]);
    const result = resultOf(t.prompts[0].message);
    expect(result).toMatchObject({
      ok: false,
      stage: "native-host",
      message: "A pasta pedida pela rodada não é a pasta do projeto desta sessão.",
    });
    // the same folder with a trailing separator is the project's
    await t.l.runRound(request({ cwd: "/p/app/" }), origin);
    expect(t.runs).toHaveLength(1);
  });

  it("a failed hand-back says so with its cause", async () => {
    const t = link({ sendPrompt: async () => Promise.reject(new Error("sem runtime")) });
    await t.l.runRound(request(), origin);
    expect(t.message()).toBe(
      "Não foi possível registrar o resultado da rodada no Ruvo. Reconecte para retomar do checkpoint. sem runtime",
    );
  });

  it("a pending-host goal state runs the round built from the state; outside the desktop only a text", async () => {
    const n = readGoalState({
      schema: 1,
      id: "g1",
      status: "active",
      objective: "o".repeat(2000),
      evidence: ["1", "2", "3", "4", "5"],
      parallelBatch: {
        status: "pending-host",
        requestedAt: 7,
        tasks: [{ id: "t1" }],
        taskIds: ["t1"],
      },
    });
    const state = (n as { state: GoalState }).state;
    const t = link();
    t.l.onGoalState(state, origin);
    await new Promise((r) => setTimeout(r, 0));
    expect(t.runs[0]).toMatchObject({ goalId: "g1", requestedAt: 7, builderMode: false });
    const ctx = t.runs[0].goalContext as { objective: string; evidence: string[] };
    expect(ctx.objective).toHaveLength(1800);
    expect(ctx.evidence).toEqual(["2", "3", "4", "5"]);
    const companion = link({ desktop: false });
    companion.l.onGoalState(state, origin);
    expect(companion.l.onNotice("RUVO_RORUVO_PARALLEL_REQUEST:{}", origin)).toBe(true);
    expect(companion.runs).toEqual([]);
    expect(companion.message()).toBe(
      "Builder em execução no Companion; a janela continua disponível.",
    );
  });
});

describe("Builder cancels", () => {
  it("cancels the named round, or every round of the goal in flight", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const t = link({ run: async () => (await gate, { ok: true }) });
    const a = t.l.runRound(request({ requestedAt: 1 }), origin);
    const b = t.l.runRound(request({ requestedAt: 2 }), origin);
    t.l.onNotice('RUVO_RORUVO_PARALLEL_CANCEL:{"goalId":"g1"}', origin);
    t.l.onNotice('RUVO_RORUVO_PARALLEL_CANCEL:{"goalId":"g1","requestedAt":9}', origin);
    await new Promise((r) => setTimeout(r, 0));
    expect([...t.cancels].sort((x, y) => x[1] - y[1])).toEqual([
      ["g1", 1],
      ["g1", 2],
      ["g1", 9],
    ]);
    expect(t.message()).toBe(
      "Parada do Builder solicitada; alterações ainda não integradas serão descartadas.",
    );
    release();
    await Promise.all([a, b]);
    t.l.onNotice("RUVO_RORUVO_PARALLEL_CANCEL:{oops", origin);
    await new Promise((r) => setTimeout(r, 0));
    expect(t.message()).toBe(
      "O Ruvo pediu para parar o Builder, mas o identificador da rodada era inválido.",
    );
  });
});

describe("reconciliation", () => {
  it.each([
    [{ status: "missing" }, { ok: false, stage: "aborted", cancelled: true }],
    [
      { status: "complete", result: 5 },
      {
        ok: false,
        stage: "journal-uncertain",
        message: "A execução terminou sem recibo verificável.",
        failed: [{ taskId: "t1", reason: "A execução terminou sem recibo verificável." }],
      },
    ],
    [
      { status: "uncertain", message: "m", result: { ok: true, failed: [] } },
      { ok: false, stage: "journal-uncertain", failed: [{ taskId: "t1", reason: "m" }] },
    ],
    [{ status: "complete", result: { ok: true, merged: [] } }, { ok: true }],
  ])("receipt %o becomes %o", (receipt, result) => {
    const out = receiptOutcome(receipt, ["t1"]);
    expect(out.kind).toBe("result");
    expect((out as { result: unknown }).result).toMatchObject(result);
  });

  it("ten in-progress receipts leave the round alone", async () => {
    let asked = 0;
    const t = link({ receipt: async () => (asked++, { status: "in-progress" }) });
    await t.l.reconcile("g1", 100, ["t1"], origin);
    expect(asked).toBe(10);
    expect(t.sleeps).toEqual(Array(9).fill(1500));
    expect(t.prompts).toEqual([]);
    expect(t.message()).toBe(
      "A rodada anterior ainda está ativa. O Builder continua pausado; consulte o status novamente antes de retomar.",
    );
  });

  it.each([
    [
      { status: "missing" },
      "A rodada não chegou a iniciar no host local. O objetivo está pausado e pode ser retomado com segurança.",
      true,
    ],
    [
      { status: "uncertain" },
      "A rodada não deixou recibo final. O Builder foi bloqueado para você conferir branch e worktrees antes de continuar.",
      true,
    ],
    [
      { status: "complete", result: { ok: false, cancelled: true } },
      "A rodada interrompida foi reconciliada; o objetivo continua pausado para retomada manual.",
      true,
    ],
    [
      { status: "complete", result: { ok: true } },
      "O resultado persistido da rodada foi reconciliado; o objetivo continua pausado para revisão antes de continuar.",
      true,
    ],
    [
      { status: "weird" },
      "O journal do Builder retornou um estado inválido. A rodada permanece pausada para revisão segura.",
      false,
    ],
  ])("receipt %o: %s", async (receipt, text, sends) => {
    const t = link({ receipt: async () => receipt });
    await t.l.reconcile("g1", 100, ["t1"], origin);
    expect(t.message()).toBe(text);
    expect(t.prompts.length > 0).toBe(sends);
  });

  it("a failed receipt call says so and sends nothing", async () => {
    const t = link({ receipt: async () => Promise.reject(new Error("sem host")) });
    await t.l.reconcile("g1", 100, ["t1"], origin);
    expect(t.message()).toBe(
      "Não foi possível reconciliar o journal do Builder. O objetivo continua pausado. sem host",
    );
    expect(t.prompts).toEqual([]);
  });
});
