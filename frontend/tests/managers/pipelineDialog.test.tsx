// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { describe, expect, test } from "vitest";
import type { ManagerCommands } from "../../src/managers/commands";
import PipelineManagerDialog from "../../src/managers/PipelineManagerDialog";
import { flush, mount } from "../shell/dom";
import { NOT_A_PROGRAM, PROGRAM } from "./pipelineCandidates";

async function previewOf(over: Partial<typeof PROGRAM>) {
  const commands = {
    listPipelines: async () => [],
    previewPipeline: async () => ({
      sourcePath: "/home/u/p.json",
      sourceHash: "h",
      candidates: [{ ...PROGRAM, ...over }],
    }),
  } as unknown as ManagerCommands;
  const view = mount(
    <PipelineManagerDialog
      deps={{
        commands,
        where: () => ({ binary: null, projectPath: null }),
        pick: async () => null,
        desktop: false,
        runGoalCommand: async () => {},
        canRun: () => false,
      }}
      onClose={() => {}}
    />,
  );
  await flush();
  act(() => view.button("Importar programa").click());
  const field = view.root.querySelector<HTMLInputElement>("#velmo-managers-source")!;
  act(() => {
    field.value = "~/p.json";
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  act(() => view.button("Ler arquivo").click());
  await flush();
  return view.root.querySelector(".managers__card")!.textContent;
}

describe("pipeline import preview", () => {
  // A file that is no program still shows its step count and the validation line.
  test.each([
    [
      "a file that is no program",
      NOT_A_PROGRAM,
      [
        "ruim.json · (sem id) · 0 step(s)",
        "campo obrigatório steps ausente; limits precisa ser um objeto",
        "Sem comandos de validação automática. Cada etapa concluída vai pedir sua confirmação manual.",
        "incompatível",
      ],
    ],
    [
      "a program with one validated step",
      { steps: 2, validationSteps: [{ stepId: "a", commands: ["npm test"] }] },
      ["Entrega · entrega · 2 step(s)", "Validação automática em 1 de 2 etapas", "compatível"],
    ],
  ])("%s", async (_name, over, parts) => {
    const text = await previewOf(over);
    for (const part of parts) expect(text).toContain(part);
  });
});
