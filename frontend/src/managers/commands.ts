// The manager commands in the form the controllers call them; their names
// and records are the generated module's. Each rejects with the back end's text.
import * as G from "../contract/commands.gen";
import type { Invoke } from "../host/invoke";

export function managerCommands(invoke: Invoke) {
  return {
    listMcp: (request: G.ListMcpServersRequest) => G.listMcpServers(invoke, { request }),
    saveMcp: (request: G.SaveMcpServerRequest) => G.saveMcpServer(invoke, { request }),
    setMcpEnabled: (request: G.McpServerActionRequest) =>
      G.setMcpServerEnabled(invoke, { request }),
    removeMcp: (request: G.McpServerActionRequest) => G.removeMcpServer(invoke, { request }),
    previewMcp: (request: G.ExternalMcpPreviewRequest) =>
      G.previewExternalMcpImport(invoke, { request }),
    importMcp: (request: G.ExternalMcpImportRequest) =>
      G.importExternalMcpServers(invoke, { request }),
    listSkills: (request: G.ListRuvoSkillsRequest) => G.listRuvoSkills(invoke, { request }),
    setSkillEnabled: (request: G.SetRuvoSkillEnabledRequest) =>
      G.setRuvoSkillEnabled(invoke, { request }),
    rollbackSkill: (request: G.RollbackRuvoSkillRequest) =>
      G.rollbackRuvoSkill(invoke, { request }),
    previewSkills: (request: G.SkillImportPreviewRequest) =>
      G.previewSkillImport(invoke, { request }),
    importSkills: (request: G.ImportSkillsRequest) => G.importSkills(invoke, { request }),
    installDevPack: (request: G.InstallBuiltinDevelopmentSkillRequest) =>
      G.installBuiltinDevelopmentSkill(invoke, { request }),
    prepareBrivoPack: () => G.prepareBuiltinBrivoSkillPack(invoke),
    listPipelines: (request: G.PipelineScopedRequest) =>
      G.listPipelinePrograms(invoke, { request }),
    previewPipeline: (request: G.PreviewPipelineImportRequest) =>
      G.previewPipelineImport(invoke, { request }),
    importPipeline: (request: G.ImportPipelineProgramRequest) =>
      G.importPipelineProgram(invoke, { request }),
    removePipeline: (request: G.RemovePipelineProgramRequest) =>
      G.removePipelineProgram(invoke, { request }),
  };
}

export type ManagerCommands = ReturnType<typeof managerCommands>;
