// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { describe, expect, test } from "vitest";
import type { ManagerCommands } from "../../src/managers/commands";
import PipelineManagerDialog from "../../src/managers/PipelineManagerDialog";
import { flush, mount } from "../shell/dom";

const candidate = {
  name: "Entrega",
  id: "entrega",
  description: "",
  steps: 2,
  compatibility: "compatible",
  compatible: true,
  errors: [] as string[],
  warnings: [] as string[],
  warning: null,
  alreadyInstalled: false,
  validationSteps: [] as { stepId: string; commands: string[] }[],
};

async function previewOf(over: Partial<typeof candidate>) {
  const commands = {
    listPipelines: async () => [],
    previewPipeline: async () => ({
      sourcePath: "/home/u/p.json",
      sourceHash: "h",
      candidates: [{ ...candidate, ...over }],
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
      {
        name: "ruim.json",
        id: "",
        steps: 0,
        compatibility: "incompatible",
        compatible: false,
        errors: ["campo obrigatório `steps` ausente"],
      },
      [
        "ruim.json · (sem id) · 0 step(s)",
        "campo obrigatório steps ausente",
        "Sem comandos de validação automática. Cada etapa concluída vai pedir sua confirmação manual.",
        "incompatível",
      ],
    ],
    [
      "a program with one validated step",
      { validationSteps: [{ stepId: "a", commands: ["npm test"] }] },
      ["Entrega · entrega · 2 step(s)", "Validação automática em 1 de 2 etapas", "compatível"],
    ],
  ])("%s", async (_name, over, parts) => {
    const text = await previewOf(over);
    for (const part of parts) expect(text).toContain(part);
  });
});
