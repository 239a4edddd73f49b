// What the manager dialogs show and allow, from the back end's records. Pure.
import type {
  ExternalMcpCandidate,
  ImportSkillsResult,
  PipelineImportCandidate,
  SkillImportCandidate,
} from "../contract/commands.gen";
import { bytesToBase64 } from "../ui/base64";
import * as T from "./texts";

/** Items split by scope, user first. */
export function byScope<I extends { scope: string }>(items: readonly I[]): [I[], I[]] {
  return [items.filter((i) => i.scope !== "project"), items.filter((i) => i.scope === "project")];
}

/** The first 12 characters of a digest and "…"; empty when there is none. */
export const shortDigest = (digest: string | null | undefined): string =>
  digest ? `${digest.slice(0, 12)}…` : "";

/** The label of a skill candidate's `updateStatus`. */
export function updateStatusLabel(
  status: string,
  installedVersion: string | null | undefined,
  packVersion: string | null | undefined,
): string {
  switch (status) {
    case "update-available": {
      const to = packVersion ? `v${packVersion}` : "nova";
      return installedVersion ? `Atualizar v${installedVersion} → ${to}` : `Atualizar ${to}`;
    }
    case "current":
      return "já atualizada";
    case "local-changes":
      return "alterações locais · protegida";
    case "legacy":
      return "instalação antiga · atualização bloqueada";
    case "different-pack":
      return "instalada por outro pack";
    case "unmanaged":
      return "conflito local · preservado";
    case "unverified":
      return "integridade não verificável";
    default:
      return "";
  }
}

/** A skill candidate may be imported: compatible and new, or compatible with an update. */
export const skillSelectable = (c: SkillImportCandidate): boolean =>
  c.compatible && (!c.alreadyInstalled || c.updateStatus === "update-available");

/** An MCP candidate may be imported: compatible and not in the target yet. */
export const mcpSelectable = (c: ExternalMcpCandidate): boolean => c.compatible && !c.alreadyExists;

/** The names pre-selected by a preview. */
export const preselectMcp = (cs: readonly ExternalMcpCandidate[]) =>
  cs.filter(mcpSelectable).map((c) => c.name);
export const preselectSkills = (cs: readonly SkillImportCandidate[]) =>
  cs.filter(skillSelectable).map((c) => c.folderName);

/** The marks after an MCP candidate's name; the view draws the " · " before each. */
export function mcpCandidateMarks(c: ExternalMcpCandidate): string[] {
  const marks: string[] = [];
  if (c.alreadyExists) marks.push(T.MCP_EXISTS);
  if (c.warning) marks.push(c.warning);
  if (c.hasCredentials) marks.push(T.MCP_MAY_HOLD_CREDENTIALS);
  return marks;
}

export function mcpImportText(r: { imported: string[]; skipped: string[]; configPath: string }) {
  const text = `${r.imported.length} MCP(s) importado(s) para ${r.configPath}.`;
  return r.skipped.length > 0
    ? `${text} ${r.skipped.length} ignorado(s) porque já existiam.`
    : text;
}

export function skillImportText(r: ImportSkillsResult): string {
  let text = `${r.imported.length} skill(s) adicionadas`;
  if (r.updated.length > 0) text += `, ${r.updated.length} atualizada(s) com rollback disponível`;
  text += ` em ${r.targetPath}.`;
  if (r.skipped.length > 0) text += ` ${r.skipped.length} ignorada(s) por já existir(em).`;
  return `${text} A descoberta ocorre na próxima sessão Ruvo.`;
}

const PIPELINE_ID = /^[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?$/;

/**
 * The goal command's text that starts a pipeline, or the refusal: the id
 * (trimmed) by the goal id rule, the objective trimmed and not empty, as
 * Base64 of its UTF-8 bytes.
 */
export function pipelineStartArgs(
  id: string,
  objective: string,
): { args: string } | { error: string } {
  const clean = id.trim();
  if (!PIPELINE_ID.test(clean)) return { error: T.PIPE_BAD_ID };
  const goal = objective.trim();
  if (goal === "") return { error: T.PIPE_BLANK_OBJECTIVE };
  return { args: `start ${clean} --objective64=${bytesToBase64(new TextEncoder().encode(goal))}` };
}

/** Declared items as one sentence followed by `note`, without a doubled full stop. */
export const withNote = (items: readonly string[], note: string): string =>
  items.join(" ").replace(/\.+$/, "") + note;

/** The licence files of a skill, else those of its source, else the "not identified" mark. */
export function licenseText(own: readonly string[], source: readonly string[] = []): string {
  if (own.length > 0) return ` · ${own.join(", ")}`;
  if (source.length > 0) return ` · ${source.join(", ")}`;
  return T.NO_LICENSE;
}

/**
 * A previewed program's line (name, description or id, its steps, what was
 * adapted, whether it is already imported) and, when it cannot be imported,
 * why, apart.
 */
export function pipelineCandidateText(k: PipelineImportCandidate): {
  line: string;
  problems: string | null;
} {
  let line = `${k.name} · ${k.description || k.id || T.NO_ID} · ${T.steps(k.steps)}`;
  if (k.compatibility === "adaptable" && k.warnings.length > 0)
    line += T.ADAPTED + k.warnings.join("; ");
  if (k.alreadyInstalled) line += T.ALREADY_IMPORTED;
  const problems = k.compatible
    ? ""
    : k.errors.length > 0
      ? k.errors.join("; ")
      : (k.warning ?? "");
  return { line, problems: problems || null };
}

/** `text` cut at its `marked` spans: even items are plain, odd ones were between backticks. */
export const codeSpans = (text: string): string[] => text.split(/`([^`\n]+)`/);

/** The steps of a previewed program that run validation commands, with the heading they go under. */
export function pipelineValidation(k: PipelineImportCandidate): {
  heading: string;
  steps: { stepId: string; commands: string }[];
} {
  const steps = k.validationSteps
    .filter((v) => v.commands.length > 0)
    .map((v) => ({ stepId: v.stepId, commands: v.commands.join(" · ") }));
  return {
    heading: steps.length > 0 ? T.pipeValidationSteps(steps.length, k.steps) : T.PIPE_NO_VALIDATION,
    steps,
  };
}
