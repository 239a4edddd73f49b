// The request of each manager command, built from what the dialogs hold.
// Pure: every rule about null, omitted and carried fields lives here once.
import type {
  ExternalMcpImportRequest,
  ExternalMcpPreviewRequest,
  ImportPipelineProgramRequest,
  ImportSkillsRequest,
  McpServerActionRequest,
  PipelineImportPreview,
  SaveMcpServerRequest,
  SkillImportPreview,
} from "../contract/commands.gen";

export type Scope = "user" | "project";

/** The two values every request carries: the agent path and the project folder, null when empty. */
export interface Where {
  binary: string | null;
  projectPath: string | null;
}

export const where = (binary: string, projectPath: string | null | undefined): Where => ({
  binary: binary.trim() || null,
  projectPath: projectPath || null,
});

/** "project" holds only while a project is selected; otherwise the scope reads as "user". */
export const effectiveScope = (scope: Scope, projectPath: string | null): Scope =>
  scope === "project" && projectPath ? "project" : "user";

export interface McpForm {
  name: string;
  scope: Scope;
  transport: "stdio" | "http" | "sse";
  timeout: string;
  command: string;
  args: string;
  cwd: string;
  env: string;
  url: string;
  headers: string;
}

/** Whole milliseconds, or undefined (omitted) unless a non-negative safe integer. */
export function timeoutValue(text: string): number | undefined {
  if (text.trim() === "") return undefined;
  const n = Number(text);
  return Number.isSafeInteger(n) && n >= 0 ? n : undefined;
}

/** One argument per non-empty line, each kept as typed. */
export const argumentLines = (text: string): string[] =>
  text.split(/\r?\n/).filter((line) => line !== "");

export function saveMcpRequest(w: Where, f: McpForm): SaveMcpServerRequest {
  const base = {
    ...w,
    scope: effectiveScope(f.scope, w.projectPath),
    name: f.name.trim(),
    transport: f.transport,
  };
  const transport =
    f.transport === "stdio"
      ? { command: f.command, args: argumentLines(f.args), cwd: f.cwd, env: f.env }
      : { url: f.url, headers: f.headers };
  const timeout = timeoutValue(f.timeout);
  return { ...base, ...transport, ...(timeout === undefined ? {} : { timeout }) };
}

export const mcpActionRequest = (
  w: Where,
  server: { scope: string; name: string },
  enabled?: boolean,
): McpServerActionRequest => ({
  ...w,
  scope: server.scope,
  name: server.name,
  ...(enabled === undefined ? {} : { enabled }),
});

export const mcpPreviewRequest = (
  w: Where,
  sourcePath: string,
  scope: Scope,
): ExternalMcpPreviewRequest => ({
  ...w,
  sourcePath,
  scope: effectiveScope(scope, w.projectPath),
});

export const mcpImportRequest = (
  w: Where,
  preview: { sourcePath: string },
  scope: Scope,
  names: readonly string[],
): ExternalMcpImportRequest => ({
  ...w,
  sourcePath: preview.sourcePath,
  scope: effectiveScope(scope, w.projectPath),
  names: [...names],
});

/** The digests the preview showed for the selected folders, so the back end refuses a changed source. */
export function importSkillsRequest(
  w: Where,
  preview: SkillImportPreview,
  scope: Scope,
  selected: readonly string[],
): ImportSkillsRequest {
  const chosen = preview.candidates.filter((c) => selected.includes(c.folderName));
  const expectedSha256: Record<string, string> = {};
  const expectedInstalledSha256: Record<string, string> = {};
  for (const c of chosen) {
    if (c.sha256) expectedSha256[c.folderName] = c.sha256;
    if (c.updateStatus === "update-available" && c.expectedInstalledSha256)
      expectedInstalledSha256[c.folderName] = c.expectedInstalledSha256;
  }
  return {
    ...w,
    sourcePath: preview.sourcePath,
    folderNames: chosen.map((c) => c.folderName),
    scope: effectiveScope(scope, w.projectPath),
    expectedSha256,
    expectedPackLockSha256: preview.pack?.lockSha256 || null,
    expectedInstalledSha256,
  };
}

export const importPipelineRequest = (
  w: Where,
  preview: PipelineImportPreview,
  scope: Scope,
): ImportPipelineProgramRequest => ({
  ...w,
  sourcePath: preview.sourcePath,
  scope: effectiveScope(scope, w.projectPath),
  expectedSourceHash: preview.sourceHash ?? null,
});
