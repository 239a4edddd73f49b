// Previewed pipeline candidates the managers' tests share.

/** A compatible one-step program. */
export const PROGRAM = {
  name: "Entrega",
  id: "entrega",
  description: "",
  steps: 1,
  compatibility: "compatible",
  compatible: true,
  errors: [] as string[],
  warnings: [] as string[],
  alreadyInstalled: false,
  validationSteps: [] as { stepId: string; commands: string[] }[],
};

/** What a file that is no program changes in it. */
export const NOT_A_PROGRAM = {
  name: "ruim.json",
  id: "",
  steps: 0,
  compatibility: "incompatible",
  compatible: false,
  errors: ["campo obrigatório `steps` ausente", "limits precisa ser um objeto"],
};
