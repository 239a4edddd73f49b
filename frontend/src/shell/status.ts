// Texts of the status bar, computed from the application's state.
import {
  CONTEXT_LABEL,
  CONTEXT_UNAVAILABLE,
  STATUS_COMPANION,
  STATUS_LOCAL_RUVO,
  STATUS_NOT_DETECTED,
  STATUS_THIS_PC,
  SYNC_DONE,
  SYNC_NONE,
  SYNC_RUNNING,
  WARNING_MANY,
  WARNING_ONE,
} from "./texts";

export type SyncState = { kind: "running" } | { kind: "done"; at: Date } | { kind: "none" };

const percentFormat = new Intl.NumberFormat("pt-BR", {
  minimumFractionDigits: 1,
  maximumFractionDigits: 1,
});
const timeFormat = new Intl.DateTimeFormat("pt-BR", { hour: "2-digit", minute: "2-digit" });

export const agentStatusText = (status: string) => STATUS_THIS_PC + status;

export function connectionTitle(
  desktop: boolean,
  agentPath: string | null,
  companionBase: string,
): string {
  return desktop
    ? STATUS_LOCAL_RUVO + (agentPath || STATUS_NOT_DETECTED)
    : STATUS_COMPANION + companionBase;
}

export function syncText(sync: SyncState): string {
  if (sync.kind === "running") return SYNC_RUNNING;
  if (sync.kind === "done") return SYNC_DONE(timeFormat.format(sync.at));
  return SYNC_NONE;
}

/** "42,3%": the one way the context's share is written (clamped to 0..100), wherever it shows. */
export const contextPercentText = (percent: number) =>
  `${percentFormat.format(Math.min(100, Math.max(0, percent)))}%`;

/** "Contexto 42,3%" (clamped to 0..100), or "Contexto indisponível". */
export function contextText(percent: number | null | undefined): string {
  if (typeof percent !== "number" || !Number.isFinite(percent))
    return CONTEXT_LABEL + CONTEXT_UNAVAILABLE;
  return CONTEXT_LABEL + contextPercentText(percent);
}

export const warningsText = (n: number) => `${n} ${n === 1 ? WARNING_ONE : WARNING_MANY}`;
