// Delegated subagents on screen: their labels, counts, progress texts and
// transcripts as shown. Pure.
import {
  MAX_TRANSCRIPT_MESSAGES,
  readTranscriptMessage,
  subagentGroup,
  type Subagent,
} from "../agent/subagents";
import type { AgentMessage } from "../messages";

export * from "../agent/subagents";

export const PROGRESS_TEXT_CHARS = 180;

const STATUS_LABELS: Record<string, string> = {
  running: "Executando",
  active: "Executando",
  completed: "Concluído",
  done: "Concluído",
  failed: "Falhou",
  error: "Falhou",
  cancelled: "Cancelado",
  canceled: "Cancelado",
  aborted: "Interrompido",
  stopped: "Interrompido",
  interrupted: "Interrompido",
  queued: "Na fila",
  pending: "Pendente",
};

export function subagentStatusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

/** Counts per group, in the card's words; only groups with entries. */
export function subagentCounts(list: readonly Subagent[]): string[] {
  const names = [
    "em andamento",
    "com falha",
    "com estado não reconhecido",
    "concluídos",
    "interrompidos",
  ];
  const counts = [0, 0, 0, 0, 0];
  for (const s of list) counts[subagentGroup(s.status)]++;
  return [0, 1, 3, 4, 2].filter((g) => counts[g] > 0).map((g) => `${counts[g]} ${names[g]}`);
}

/** The first progress text among message, summary, description, step, statusText (180 characters). */
export function progressText(s: Subagent): string | null {
  const p = s.progress;
  if (!p) return null;
  for (const k of ["message", "summary", "description", "step", "statusText"]) {
    const t = p[k];
    if (typeof t === "string" && t.trim() !== "") return t.trim().slice(0, PROGRESS_TEXT_CHARS);
  }
  return null;
}

export const TRANSCRIPT_NOTE =
  "Trecho local do Ruvo; até 80 mensagens e 4.000 caracteres por mensagem.";

/** A transcript as shown: messages cut as a reading keeps them, the last 80. */
export function transcriptMessages(messages: readonly unknown[]): AgentMessage[] {
  return messages
    .map(readTranscriptMessage)
    .filter((m): m is AgentMessage => m !== null)
    .slice(-MAX_TRANSCRIPT_MESSAGES);
}
