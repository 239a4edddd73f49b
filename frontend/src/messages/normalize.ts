// Message normalisation: which agent messages the conversation shows, and the
// system markup cut out of the ones it shows. Pure; the result of a message is
// cached per message object, so re-normalising a long list is cheap.
import { hasError, isTextPart, type AgentMessage, type MessagePart } from "./types";

const HIDDEN_CUSTOM_TYPES = new Set(["irc", "system-notice", "system-reminder"]);
const ZERO_WIDTH = /[\u200B-\u200D\u2060\uFEFF]/g;

// Optional "> ", heading marks, one emoji and "**" may precede the marker.
const MEMORY_HANDOFF =
  /^\s*(?:>\s*)?(?:#{1,6}\s*)?(?:[\p{Extended_Pictographic}\p{Emoji_Presentation}][\uFE0F\u200D\p{Extended_Pictographic}]*\s*)?(?:\*\*)?\s*ai-memory:\s*(?:pending handoff from previous session|your usual choices(?:\s*\(cross-project profile\))?)/iu;

// An inline system element: its opening tag with any attributes, its content
// and its closing tag, or everything to the end when it is never closed.
const INLINE_MARKUP = /<(system-reminder|irc|system-notice)(?:\s[^>]*)?>[\s\S]*?(?:<\/\1\s*>|$)/gi;

const GOAL_COMMAND =
  /^\/roruvo-goal\s+(?:start|parallel|program|pause|resume|stop|validate|stop-validation|confirm-manual|status)(?:\s|$)/;

const CONTINUATION_OPENINGS = [
  "Este é um objetivo persistente do Ruvo Roruvo. Trabalhe no projeto aberto, execute as validações relevantes e não pare após apenas planejar.",
  "Este é um objetivo persistente do Velmo. Trabalhe no projeto aberto, execute as validações relevantes e não pare após apenas planejar.",
  "Continue o objetivo ativo abaixo. Não repita trabalho já validado; retome do checkpoint e execute a próxima ação útil.",
];

const GOAL_STATUS_EXACT = "Roruvo goal status unavailable: no goal configuration found";
const GOAL_STATUS_OPENINGS = [
  "Checkpoint verificável salvo; o objetivo continua pausado e não haverá continuação automática",
  "Conclusão declarada pelo modelo e pendente de validação independente no Roruvo",
  "Objetivo pausado como bloqueado; nenhuma continuação automática será agendada",
];
// Leading markdown markup and emoji before a status line's first word.
const LEADING_MARKUP = /^[\s>#*_`~\-\p{Extended_Pictographic}\uFE0F\u200D]+/u;

function textOfParts(content: AgentMessage["content"]): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  return content
    .filter(isTextPart)
    .map((p) => p.text)
    .join("\n");
}

function leadingText(text: string): string {
  return text.slice(0, 4096).replace(ZERO_WIDTH, "");
}

/** True when the text opens with an "ai-memory:" handoff or profile note. */
export function isMemoryHandoffText(text: string): boolean {
  return MEMORY_HANDOFF.test(leadingText(text));
}

/** Cuts the inline system elements out of a text. */
export function cutInlineMarkup(text: string): string {
  if (!text.includes("<")) return text;
  return text.replace(INLINE_MARKUP, "");
}

function isContinuationPrompt(text: string): boolean {
  const t = text.trimStart();
  return CONTINUATION_OPENINGS.some((o) => t.startsWith(o)) && /^\s*OBJETIVO:/m.test(t);
}

function isGoalStatusLine(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === GOAL_STATUS_EXACT) return true;
  const t = trimmed.replace(LEADING_MARKUP, "");
  const lower = t.toLowerCase();
  if (lower.startsWith("progress") && t.includes("checkpoint persistido na sessão Ruvo"))
    return true;
  if (lower.startsWith("complete") && t.includes("pendente de validação independente no Roruvo"))
    return true;
  return GOAL_STATUS_OPENINGS.some((o) => t.startsWith(o));
}

function isEmptyContent(content: AgentMessage["content"]): boolean {
  if (content === undefined) return true;
  if (typeof content === "string") return content.trim() === "";
  return Array.isArray(content) && content.length === 0;
}

// Hidden, unless it carries an error: then it stays with empty content.
function hide(message: AgentMessage): AgentMessage | null {
  if (!hasError(message)) return null;
  return { ...message, content: typeof message.content === "string" ? "" : [] };
}

function normalizeUncached(message: AgentMessage): AgentMessage | null {
  const role = message.role;
  if (role === "system") return null;
  if (role !== "assistant" && role !== "custom") {
    const text = textOfParts(message.content);
    if (role === "user" && GOAL_COMMAND.test(text.trimStart())) return null;
    if (isContinuationPrompt(text)) return null;
    return message;
  }

  const customType =
    typeof message.customType === "string"
      ? message.customType.toLowerCase().replaceAll("_", "-")
      : "";
  if (
    message.display === false ||
    customType === "ai-memory-handoff" ||
    HIDDEN_CUSTOM_TYPES.has(customType)
  ) {
    return hide(message);
  }

  let content = message.content;
  let changed = false;
  if (typeof content === "string") {
    if (isMemoryHandoffText(content)) return hide(message);
    const cut = cutInlineMarkup(content);
    if (cut !== content) {
      changed = true;
      content = cut.trim() === "" ? "" : cut;
    }
  } else if (Array.isArray(content)) {
    const parts: MessagePart[] = [];
    for (const part of content) {
      if (isTextPart(part)) {
        if (isMemoryHandoffText(part.text)) {
          changed = true;
          continue;
        }
        const cut = cutInlineMarkup(part.text);
        if (cut !== part.text) {
          changed = true;
          if (cut.trim() === "") continue;
          parts.push({ ...part, text: cut });
          continue;
        }
      }
      parts.push(part);
    }
    if (changed) content = parts;
  }
  // A message emptied by the cuts goes; one that arrived empty (a stream's
  // first frame) stays, or its whole stream would be hidden.
  if (changed && isEmptyContent(content)) return hide(message);

  if (isGoalStatusLine(textOfParts(content))) return null;
  return changed ? { ...message, content } : message;
}

const cache = new WeakMap<AgentMessage, AgentMessage | null>();

/** The message as shown, or null when it is hidden. Cached per message object. */
export function normalizeMessage(message: AgentMessage): AgentMessage | null {
  if (typeof message !== "object" || message === null) return null;
  const hit = cache.get(message);
  if (hit !== undefined || cache.has(message)) return hit ?? null;
  const result = normalizeUncached(message);
  cache.set(message, result);
  return result;
}

// The last list normalised and its result, with how many of its messages
// gave each prefix of the result: a streamed update of a long conversation
// changes its tail, so only the messages after the first change are looked at.
let lastInput: readonly AgentMessage[] = [];
let lastOutput: readonly AgentMessage[] = [];
let lastShownBefore: number[] = [0];

/**
 * The visible messages of a list, in order. The same list gives the same
 * array back, so views that normalise one list share one result; callers
 * must not change it (the next call copies its kept prefix).
 */
export function normalizeMessages(messages: readonly AgentMessage[]): readonly AgentMessage[] {
  if (messages === lastInput) return lastOutput;
  let same = 0;
  const n = Math.min(messages.length, lastInput.length);
  while (same < n && messages[same] === lastInput[same]) same++;
  const out = lastOutput.slice(0, lastShownBefore[same]);
  const shownBefore = lastShownBefore.slice(0, same + 1);
  for (let i = same; i < messages.length; i++) {
    const shown = normalizeMessage(messages[i]);
    if (shown) out.push(shown);
    shownBefore.push(out.length);
  }
  lastInput = messages;
  // Not frozen: the engine keeps a frozen array in its slow general form, so copying the kept
  // prefix of a 10,000-message conversation on every streamed update took milliseconds.
  lastOutput = out;
  lastShownBefore = shownBefore;
  return lastOutput;
}
