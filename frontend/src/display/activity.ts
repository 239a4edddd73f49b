// A run's activity: tool steps live from the controller, or rebuilt from the
// latest turn's messages, with the names, categories, states and durations the
// activity card shows. Pure.
import { isToolCallPart, messageText, hasError, type AgentMessage } from "../messages";
import type { ActivityStep, StepState } from "../agent/state";
import {
  readInterruptedTurns,
  writeInterruptedTurns,
  type InterruptedTurn,
} from "../storage/composer";

export const MAX_TURN_MESSAGES = 500;
export const MAX_DETAIL_CHARS = 8_000;
export const MAX_LIVE_STEPS = 30;
export const TRACE_PAGE = 8;
const MATCH_WINDOW_MS = 120_000;
const TRUNCATED = "… saída truncada para manter a interface responsiva.";
const INTERRUPT_MARKS = [
  "interrupted by user",
  "interrupted by the user",
  "execution aborted",
  "command aborted",
  "tool execution aborted",
];

export const INTERRUPTED_STEP_NAME = "Geração da resposta";
export const INTERRUPTED_STEP_SUMMARY = "Turno interrompido antes da resposta ficar completa.";

/** Milliseconds from a message or step time: numbers between 10^9 and 10^11 are seconds. */
export function toMillis(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) {
    return value >= 1e9 && value < 1e11 ? value * 1000 : value;
  }
  if (typeof value === "string" && value.trim() !== "") {
    const n = Number(value);
    if (Number.isFinite(n)) return toMillis(n);
    const t = Date.parse(value);
    return Number.isNaN(t) ? null : t;
  }
  return null;
}

const TOOL_LABELS: Record<string, string> = {
  read: "Lendo arquivos",
  read_files: "Lendo arquivos",
  read_file: "Lendo arquivo",
  read_file_lines: "Lendo trecho de arquivo",
  write: "Gravando arquivo",
  write_file: "Gravando arquivo",
  edit: "Editando arquivo",
  edit_file: "Editando arquivo",
  apply_patch: "Aplicando alteração",
  bash: "Executando comando",
  shell: "Executando comando",
  run_command: "Executando comando",
  terminal: "Executando comando",
  grep: "Pesquisando no projeto",
  search: "Pesquisando no projeto",
  find: "Localizando arquivos",
  glob: "Localizando arquivos",
  task: "Delegando tarefa",
  spawn_agent: "Delegando tarefa",
  web_search: "Pesquisando na web",
  browser: "Usando navegador",
};

const toolKey = (name: string) =>
  name
    .trim()
    .toLowerCase()
    .replace(/[\s-]+/g, "_");

/** The label of a tool name. */
export function toolLabel(name: string): string {
  const known = TOOL_LABELS[toolKey(name)];
  if (known) return known;
  const words = name.replace(/[_-]+/g, " ").trim().replace(/\s+/g, " ");
  return words === "" ? "Usando ferramenta" : words[0].toUpperCase() + words.slice(1);
}

export type Category = "Busca" | "Código" | "Comandos" | "Outros";
export const CATEGORY_FILTERS = ["Etapas", "Busca", "Código", "Comandos", "Outros"] as const;

/** The trace filter category of a tool name. */
export function toolCategory(name: string): Category {
  const n = name.toLowerCase();
  const has = (words: string[]) => words.some((w) => n.includes(w));
  if (has(["search", "grep", "find", "glob", "list", "read", "browse", "web", "fetch", "open"]))
    return "Busca";
  if (has(["edit", "write", "patch", "apply", "replace", "format"])) return "Código";
  if (has(["bash", "shell", "command", "exec", "terminal"])) return "Comandos";
  return "Outros";
}

const FILE_CHANGING = [
  "write",
  "edit",
  "patch",
  "apply",
  "delete",
  "remove",
  "rename",
  "move",
  "mkdir",
  "touch",
  "create_file",
  "write_file",
  "bash",
  "shell",
  "terminal",
  "powershell",
  "exec",
];

// Each name as a whole word of the tool name ("rewrite" is not "write").
const FILE_CHANGING_WORDS = new RegExp(
  `(?:^|[^a-z0-9])(?:${FILE_CHANGING.join("|")})(?:$|[^a-z0-9])`,
);

/** True when a completed step of this tool may have changed project files. */
export function isFileChangingTool(name: string): boolean {
  return FILE_CHANGING_WORDS.test(toolKey(name));
}

export const STATE_LABELS: Record<StepState, string> = {
  running: "em andamento",
  done: "concluído",
  error: "falhou",
  cancelled: "interrompido",
  settled: "sem retorno",
};

const secondsFormat = new Intl.NumberFormat("pt-BR", {
  minimumFractionDigits: 1,
  maximumFractionDigits: 1,
});

/** A step's duration, or null outside 0 to 7 days. */
export function formatDuration(ms: number): string | null {
  if (!Number.isFinite(ms) || ms < 0 || ms > 7 * 86_400_000) return null;
  if (ms < 10_000) return `${secondsFormat.format(ms / 1000)}s`;
  return `${Math.floor(ms / 1000)}s`;
}

/** A run's total time. */
export function formatRunTotal(ms: number): string {
  if (ms < 1000) return "<1s";
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
}

/** When a turn began (its prompt) and when its last message came, each null when unknown. */
export interface TurnSpan {
  startedAt: number | null;
  endedAt: number | null;
}

/** The span of a turn as its messages tell it. */
export function turnSpan(turn: readonly AgentMessage[]): TurnSpan {
  const times = (messages: readonly AgentMessage[]) =>
    messages.map((m) => toMillis(m.timestamp)).filter((t): t is number => t !== null && t > 0);
  const prompts = times(turn.filter((m) => m.role === "user"));
  const rest = times(turn.filter((m) => m.role !== "user"));
  return {
    startedAt: prompts.length > 0 ? Math.min(...prompts) : null,
    endedAt: rest.length > 0 ? Math.max(...rest) : null,
  };
}

/**
 * The run's total time in milliseconds, or null when nothing has a start: from
 * the prompt (or the first step) to the last step's end or the turn's last
 * message, and to `now` while the run goes on (the answer keeps streaming after
 * the last tool has finished).
 */
export function runTotal(
  steps: readonly ActivityStep[],
  running: boolean,
  now: number,
  turn: TurnSpan = { startedAt: null, endedAt: null },
): number | null {
  const stepStarts = steps.map((s) => s.startedAt).filter((t) => t > 0);
  const starts = turn.startedAt !== null ? [...stepStarts, turn.startedAt] : stepStarts;
  if (starts.length === 0) return null;
  const first = Math.min(...starts);
  if (running) return Math.max(0, now - first);
  const ends = steps.map((s) => s.endedAt ?? s.startedAt).filter((t) => t > 0);
  if (turn.endedAt !== null) ends.push(turn.endedAt);
  if (ends.length === 0) return null;
  const total = Math.max(...ends) - first;
  return total >= 0 ? total : null;
}

/** The card's headline. */
export function runHeadline(
  running: boolean,
  steps: readonly ActivityStep[],
  replied: boolean,
): string {
  if (running)
    return steps.some((s) => s.state === "running")
      ? "Velmo está trabalhando"
      : "Velmo está gerando uma resposta";
  if (steps.some((s) => s.state === "cancelled")) return "Execução interrompida";
  if (steps.some((s) => s.state === "error")) return "Execução com falha";
  if (steps.some((s) => s.state === "settled")) return "Execução sem retorno confirmado";
  return replied && steps.length === 0 ? "Resposta gerada" : "Execução concluída";
}

function cutDetail(text: string): string {
  return text.length > MAX_DETAIL_CHARS ? text.slice(0, MAX_DETAIL_CHARS) + TRUNCATED : text;
}

function firstText(args: unknown, keys: string[]): string | null {
  if (typeof args !== "object" || args === null) return null;
  for (const k of keys) {
    const v = (args as Record<string, unknown>)[k];
    if (typeof v === "string" && v.trim() !== "") return v.trim();
  }
  return null;
}

/** The summary of a step rebuilt from messages. */
export function stepSummary(args: unknown): string {
  return (
    firstText(args, ["path", "file", "command", "query", "pattern", "url"])?.slice(0, 120) ??
    "Executando"
  );
}

/** The latest turn: from the last user message on, at most the last 500, none older than a second before the goal began. */
export function latestTurn(
  messages: readonly AgentMessage[],
  goalStartedAt: number | null = null,
): AgentMessage[] {
  let start = messages.length - 1;
  while (start >= 0 && messages[start].role !== "user") start--;
  let turn = messages.slice(Math.max(start, 0, messages.length - MAX_TURN_MESSAGES));
  if (goalStartedAt !== null) {
    turn = turn.filter((m) => {
      const t = toMillis(m.timestamp);
      return t === null || t >= goalStartedAt - 1000;
    });
  }
  return turn;
}

function mentionsInterruption(m: AgentMessage): boolean {
  const text = `${messageText(m).slice(-4096)}\n${m.errorMessage ?? ""}`.toLowerCase();
  return INTERRUPT_MARKS.some((w) => text.includes(w));
}

/** Steps rebuilt from a turn's messages; `running` tells whether the run is still active. */
export function rebuildSteps(turn: readonly AgentMessage[], running: boolean): ActivityStep[] {
  const steps: ActivityStep[] = [];
  const byCall = new Map<string, ActivityStep>();
  turn.forEach((m, position) => {
    const at = toMillis(m.timestamp) ?? 0;
    if (m.role === "assistant" && Array.isArray(m.content)) {
      let callIndex = 0;
      let first = true;
      for (const part of m.content) {
        if (!isToolCallPart(part)) continue;
        const owner = m.entryId ?? m.localId ?? String(position);
        const id =
          typeof part.id === "string" && part.id !== "" ? part.id : `${owner}:${callIndex}`;
        callIndex++;
        const note = first ? messageText(m).trim().slice(0, MAX_DETAIL_CHARS) : "";
        first = false;
        let detail = `Entrada:\n${JSON.stringify(part.arguments ?? {}, null, 2) ?? "{}"}`;
        if (note) detail += `\n\nNota do Ruvo:\n${note}`;
        const step: ActivityStep = {
          id,
          toolName: typeof part.name === "string" ? part.name : "",
          state: "running",
          summary: stepSummary(part.arguments),
          startedAt: at,
          ...(note ? { note } : {}),
          detail: cutDetail(detail),
        };
        steps.push(step);
        if (typeof part.id === "string") byCall.set(part.id, step);
      }
    } else if (m.role === "toolResult" && typeof m.toolCallId === "string") {
      const step = byCall.get(m.toolCallId);
      if (step) {
        step.state = m.isError === true || hasError(m) ? "error" : "done";
        step.endedAt = at || undefined;
        step.detail = cutDetail(`${step.detail ?? ""}\n\nSaída:\n${messageText(m)}`);
      }
    }
  });
  if (!running) {
    const interrupted = turn.some(mentionsInterruption);
    for (const s of steps)
      if (s.state === "running") s.state = interrupted ? "cancelled" : "settled";
    if (interrupted && steps.length === 0) {
      const last = turn[turn.length - 1];
      steps.push({
        id: "interrupted-turn",
        toolName: INTERRUPTED_STEP_NAME,
        state: "cancelled",
        summary: INTERRUPTED_STEP_SUMMARY,
        startedAt: toMillis(last?.timestamp) ?? 0,
      });
    }
  }
  return steps;
}

/** Rebuilt steps keep the fields of the live step they match (by id or id prefix, else same tool and summary within 120 s). */
export function matchLiveSteps(
  rebuilt: readonly ActivityStep[],
  live: readonly ActivityStep[],
): ActivityStep[] {
  const used = new Set<ActivityStep>();
  return rebuilt.map((r) => {
    let match = live.find(
      (l) => !used.has(l) && (l.id === r.id || r.id.startsWith(l.id) || l.id.startsWith(r.id)),
    );
    if (!match) {
      let best: ActivityStep | undefined;
      for (const l of live) {
        if (used.has(l) || l.toolName !== r.toolName || l.summary !== r.summary) continue;
        const gap = Math.abs(l.startedAt - r.startedAt);
        if (gap <= MATCH_WINDOW_MS && (!best || gap < Math.abs(best.startedAt - r.startedAt)))
          best = l;
      }
      match = best;
    }
    if (!match) return r;
    used.add(match);
    return { ...r, ...match };
  });
}

/**
 * The steps to show: the controller's live steps when it holds any, else the
 * ones rebuilt from the latest turn, newest first, at most 30.
 */
export function runSteps(
  live: readonly ActivityStep[],
  messages: readonly AgentMessage[],
  running: boolean,
  goalStartedAt: number | null = null,
  previousLive: readonly ActivityStep[] = [],
): ActivityStep[] {
  const keep = (s: ActivityStep) =>
    goalStartedAt === null || s.startedAt === 0 || s.startedAt >= goalStartedAt - 1000;
  if (live.length > 0) return live.filter(keep).slice(0, MAX_LIVE_STEPS);
  const rebuilt = matchLiveSteps(
    rebuildSteps(latestTurn(messages, goalStartedAt), running),
    previousLive,
  );
  return rebuilt.filter(keep).reverse().slice(0, MAX_LIVE_STEPS);
}

/** The steps a trace shows for a filter and a page count (8 per page). */
export function traceSteps(
  steps: readonly ActivityStep[],
  filter: (typeof CATEGORY_FILTERS)[number],
  pages: number,
) {
  const matching =
    filter === "Etapas" ? steps : steps.filter((s) => toolCategory(s.toolName) === filter);
  const shown = matching.slice(0, TRACE_PAGE * Math.max(1, pages));
  const rest = matching.length - shown.length;
  return {
    shown,
    // The list runs newest first: the top step is the highest in run order.
    firstNumber: matching.length,
    more: rest > 0 ? `Mostrar ${Math.min(rest, TRACE_PAGE)} etapas anteriores` : null,
  };
}

/** The interrupted run stored for an agent session, or null. */
export function storedInterruptedRun(
  agentSessionId: string,
  turns: InterruptedTurn[] = readInterruptedTurns(),
): ActivityStep | null {
  const t = turns.find((x) => x.sessionId === agentSessionId);
  const a = t?.activity as Partial<ActivityStep> | undefined;
  if (!a || typeof a.id !== "string" || typeof a.toolName !== "string") return null;
  return {
    id: a.id,
    toolName: a.toolName,
    state: "cancelled",
    summary: typeof a.summary === "string" ? a.summary : "",
    startedAt: typeof a.startedAt === "number" ? a.startedAt : 0,
    ...(typeof a.endedAt === "number" ? { endedAt: a.endedAt } : {}),
  };
}

/** Stores (or, with null, forgets) a session's interrupted run. Returns false when storage failed. */
export function storeInterruptedRun(
  agentSessionId: string,
  step: ActivityStep | null,
  now = Date.now(),
): boolean {
  const turns = readInterruptedTurns().filter((t) => t.sessionId !== agentSessionId);
  if (step) turns.push({ sessionId: agentSessionId, savedAt: now, activity: { ...step } });
  return writeInterruptedTurns(turns);
}
