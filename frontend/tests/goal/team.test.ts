import { describe, expect, it } from "vitest";
import type { RoleId } from "../../src/goal/state";
import { readGoalState, type GoalState } from "../../src/goal/state";
import {
  builderRowsError,
  dependencies,
  oneProviderWarning,
  roundButton,
  row,
  saveTeam,
  teamTasks,
  withDefaultModels,
  workflowRows,
} from "../../src/goal/team";
import { WORKFLOWS } from "../../src/goal/roles";

const goal = (extra: Record<string, unknown>): GoalState =>
  (
    readGoalState({ schema: 1, id: "g", status: "active", objective: "o", ...extra }) as {
      state: GoalState;
    }
  ).state;

describe("team dependencies", () => {
  it("a plain team is a chain", () => {
    expect(dependencies(["review", "implementation", "product"], false)).toEqual([[], [0], [1]]);
  });

  it.each<[RoleId[], number[][]]>([
    // analysis-first chain; changes after all analysis and the previous change; reviewers after every change
    [
      ["product", "design", "implementation", "frontend", "review", "testing"],
      [[], [0], [0, 1], [0, 1, 2], [2, 3], [2, 3]],
    ],
    [
      ["implementation", "review"],
      [[], [0]],
    ],
    [
      ["research", "backend", "documentation", "security"],
      [[], [0], [0, 1], [1, 2]],
    ],
    [
      ["review", "implementation"],
      [[1], []],
    ],
  ])("a Builder team %o", (roles, deps) => {
    expect(dependencies(roles, true)).toEqual(deps);
  });

  it("team tasks carry ids, the focus after the instruction, files and playbooks", () => {
    const rows = [
      { ...row("implementation", "a/x"), focus: " só o login ", files: " a.ts \n\n b.ts " },
      row("review", "b/y"),
    ];
    const [impl, rev] = teamTasks(rows, true);
    expect(impl).toMatchObject({
      id: "worker-1",
      outputMode: "changes",
      files: ["a.ts", "b.ts"],
      dependsOn: [],
    });
    expect(impl.objective.endsWith("\n\nFoco adicional do usuário: só o login")).toBe(true);
    expect(rev).toMatchObject({
      id: "worker-2",
      outputMode: "analysis",
      skills: ["11-reviewer", "53-doubt-driven-review"],
      dependsOn: ["worker-1"],
    });
  });
});

describe("Builder row checks", () => {
  const models = ["a/x", "b/y"];
  it.each([
    [[row("implementation", "a/x")], "O Builder precisa de 2 a 6 participantes."],
    [[row("review", "a/x"), row("testing", "b/y")], "Inclua ao menos um agente de implementação."],
    [
      [row("implementation", "a/x"), row("product", "b/y")],
      "Inclua pelo menos um revisor, QA, especialista de SEO, acessibilidade ou segurança.",
    ],
    [
      [row("implementation", "a/x"), row("review", "c/gone")],
      "Escolha um modelo disponível no catálogo do Ruvo para cada agente do Builder.",
    ],
    [[row("implementation", "a/x"), row("review", "b/y")], null],
  ])("%o → %s", (rows, error) => {
    expect(builderRowsError(rows, models)).toBe(error);
  });

  it("default models spread over providers and warn when one provider remains", () => {
    const rows = withDefaultModels(
      [row("implementation"), row("review"), row("testing")],
      ["a/1", "a/2", "b/1"],
    );
    expect(rows.map((r) => r.model)).toEqual(["a/1", "b/1", "b/1"]);
    expect(oneProviderWarning(rows)).toBeNull();
    expect(
      oneProviderWarning(withDefaultModels([row("implementation"), row("review")], ["a/1"])),
    ).toBe(
      "Os agentes estão no mesmo fornecedor. Use modelos de outros fornecedores para revisão cruzada.",
    );
    expect(workflowRows(WORKFLOWS[0], ["a/1"]).map((r) => r.role)).toEqual(WORKFLOWS[0].roles);
  });
});

describe("team-round button", () => {
  const rows = [row("implementation", "a/x"), row("review", "b/y")];
  const ready = { connected: true, modelsLoaded: true };
  const builder = { enabled: true, maxRounds: 2, roundsUsed: 0 };
  it.each([
    [{}, ready, "Iniciar equipe", false, "Orçamento restante: 6 de 6 agentes"],
    [
      { builder },
      ready,
      "Iniciar próxima rodada",
      false,
      "Orçamento restante: 18 de 18 agentes · 2 rodadas restantes",
    ],
    [
      { builder: { ...builder, roundsUsed: 2 } },
      ready,
      "Limite de rodadas atingido",
      true,
      "Orçamento restante: 18 de 18 agentes · 0 rodadas restantes",
    ],
    [
      { parallelTasksUsed: 5 },
      ready,
      "Limite de agentes atingido",
      true,
      "Orçamento restante: 1 de 6 agentes",
    ],
    [
      { parallelBatch: { status: "pending-host" } },
      ready,
      "Equipe em execução…",
      true,
      "Orçamento restante: 6 de 6 agentes",
    ],
    [
      {},
      { connected: false, modelsLoaded: true },
      "Iniciar equipe",
      true,
      "Orçamento restante: 6 de 6 agentes",
    ],
    [
      { parallelTasksUsed: 3 },
      ready,
      "Iniciar equipe",
      false,
      "Orçamento restante: 3 de 6 agentes",
    ],
  ])("%o", (extra, c, label, disabled, budget) => {
    expect(roundButton(goal(extra), rows, c)).toEqual({ label, disabled, budget });
  });
});

describe("saved teams", () => {
  const rows = [row("implementation", "a/x"), row("review", "b/y")];
  const team = (i: number) => ({ id: `t${i}`, name: `Equipe ${i}`, updatedAt: 0, tasks: rows });
  it("refuses the 21st team but replaces one of the same name in other letter case", () => {
    const twenty = Array.from({ length: 20 }, (_, i) => team(i));
    expect(saveTeam(twenty, "Nova", rows, "id", 1)).toEqual({ ok: false });
    const out = saveTeam(twenty, "  EQUIPE 3 ", rows, "id", 1);
    expect(out).toMatchObject({ ok: true, replaced: true });
    expect(out.ok && out.teams[3]).toMatchObject({ id: "t3", name: "EQUIPE 3", updatedAt: 1 });
    expect(saveTeam([], "", rows, "id", 1)).toEqual({ ok: false });
    expect(saveTeam([], "x", rows.slice(0, 1), "id", 1)).toEqual({ ok: false });
  });
});
