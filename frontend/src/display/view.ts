// What the conversation list draws: items and tool groups, the drawn window,
// folding of long texts, images, times and the selection prompt. Pure.
import {
  hasError,
  isImagePart,
  isToolCallPart,
  messageText,
  normalizeMessage,
  type AgentMessage,
} from "../messages";
import { toMillis } from "./activity";

export const WINDOW_ITEMS = 80;
export const WINDOW_RESET_ITEMS = 160;
export const FOLLOW_DISTANCE_PX = 120;
export const FOLD_LIMIT = 12_000;
export const FOLD_HEAD = 1_800;
export const STREAM_FOLD_LIMIT = 8_000;
export const STREAM_HEAD = 2_000;
export const STREAM_TAIL = 6_000;
/** The streaming tail's start moves in steps of this many characters, to a line start. */
export const STREAM_TAIL_STEP = 1_000;
const STREAM_LINE_SNAP = 500;
export const MAX_IMAGES = 4;
export const MAX_SELECTION_CHARS = 1_500;
export const MIN_SELECTION_CHARS = 3;

export type Item =
  | { kind: "message"; key: string; message: AgentMessage; index: number }
  | { kind: "tools"; key: string; messages: AgentMessage[]; index: number };

const hasToolCall = (m: AgentMessage) => Array.isArray(m.content) && m.content.some(isToolCallPart);
const hasImage = (m: AgentMessage) => Array.isArray(m.content) && m.content.some(isImagePart);

function keyOf(m: AgentMessage, index: number): string {
  return m.entryId ? `e:${m.entryId}` : m.localId ? `l:${m.localId}` : `i:${index}`;
}

// How a message is drawn: skipped, alone, or in a tool group. Cached per
// message object, so a streamed update of a long conversation costs one
// classification, not one per message.
const SKIP = 0;
const ALONE = 1;
const GROUPED = 2;
const classes = new WeakMap<AgentMessage, number>();

function classify(m: AgentMessage): number {
  let c = classes.get(m);
  if (c === undefined) {
    const calls = hasToolCall(m);
    if (
      m.role === "assistant" &&
      !calls &&
      !hasError(m) &&
      !hasImage(m) &&
      messageText(m).trim() === ""
    )
      c = SKIP;
    else
      c =
        m.role === "toolResult" || (m.role === "assistant" && calls && !hasError(m))
          ? GROUPED
          : ALONE;
    classes.set(m, c);
  }
  return c;
}

// Appends the items of messages[from..] to `items`, with the index just past
// each item's last message in `ends`.
function appendItems(
  messages: readonly AgentMessage[],
  from: number,
  items: Item[],
  ends: number[],
): void {
  for (let index = from; index < messages.length; index++) {
    const m = messages[index];
    const c = classify(m);
    if (c === SKIP) continue;
    if (c === GROUPED) {
      const last = items[items.length - 1];
      if (last && last.kind === "tools") {
        last.messages.push(m);
        ends[ends.length - 1] = index + 1;
        continue;
      }
      items.push({ kind: "tools", key: `t:${keyOf(m, index)}`, messages: [m], index });
    } else {
      items.push({ kind: "message", key: keyOf(m, index), message: m, index });
    }
    ends.push(index + 1);
  }
}

/** Groups the visible messages into drawn items. */
export function buildItems(messages: readonly AgentMessage[]): Item[] {
  const items: Item[] = [];
  appendItems(messages, 0, items, []);
  return items;
}

/**
 * Builds items again only from the first message that changed: a streamed
 * update of a long conversation touches its tail, not its 10,000 messages.
 */
export class ItemBuilder {
  private messages: readonly AgentMessage[] = [];
  private items: Item[] = [];
  private ends: number[] = [];

  build(messages: readonly AgentMessage[]): Item[] {
    if (messages === this.messages) return this.items;
    const old = this.messages;
    let same = 0;
    const n = Math.min(old.length, messages.length);
    while (same < n && old[same] === messages[same]) same++;
    // Keep the items wholly before the first change; a last tool group may
    // grow, so it is rebuilt too.
    let keep = 0;
    while (keep < this.items.length && this.ends[keep] <= same) keep++;
    if (keep > 0 && this.items[keep - 1].kind === "tools") keep--;
    const items = this.items.slice(0, keep);
    const ends = this.ends.slice(0, keep);
    // Tool groups are rebuilt whole, never extended in place: kept items stay immutable.
    appendItems(messages, keep > 0 ? ends[keep - 1] : 0, items, ends);
    this.messages = messages;
    this.items = items;
    this.ends = ends;
    return items;
  }
}

/** The first drawn item of `total` when `shown` are drawn. */
export const windowStart = (total: number, shown: number) => Math.max(0, total - shown);

/** How many to draw after new items arrive: reset to 80 while following once beyond 160. */
export function nextShown(shown: number, following: boolean): number {
  return following && shown > WINDOW_RESET_ITEMS ? WINDOW_ITEMS : shown;
}

/** True when the list should keep following the bottom. */
export function nearBottom(scrollTop: number, scrollHeight: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight <= FOLLOW_DISTANCE_PX;
}

const count = new Intl.NumberFormat("pt-BR");

export type Folded =
  | { kind: "whole"; text: string }
  | { kind: "head"; text: string; button: string }
  | { kind: "streaming"; head: string; tail: string; marker: string };

/**
 * Where the tail of a long streaming text starts: at least its last 6,000
 * characters, the start moving in 1,000-character steps and back to a line's
 * start when one is near. A tail cut anew on every update would move all of it
 * and redraw the whole visible reply each time; this one only grows at its end
 * between steps. Depends only on the text before the start, so a growing text
 * keeps it.
 */
export function streamTailStart(text: string): number {
  const hidden = text.length - STREAM_HEAD - STREAM_TAIL;
  const at = STREAM_HEAD + Math.floor(hidden / STREAM_TAIL_STEP) * STREAM_TAIL_STEP;
  const line = text.lastIndexOf("\n", at - 1) + 1;
  return line > STREAM_HEAD && line >= at - STREAM_LINE_SNAP ? line : at;
}

const FOLD_BUTTON = {
  reply: "Mostrar resposta completa",
  user: "Mostrar mensagem completa",
  file: "Mostrar arquivo completo",
} as const;

/** The part of a text drawn: long finished texts show their head; long streaming ones head and tail. */
export function foldText(
  text: string,
  streaming: boolean,
  expanded = false,
  /** Whose text: the user's own long messages and sent files fold as replies do, under their own button. */
  author: "reply" | "user" | "file" = "reply",
): Folded {
  if (streaming && text.length > STREAM_FOLD_LIMIT) {
    const tailAt = streamTailStart(text);
    const hidden = tailAt - STREAM_HEAD;
    if (hidden <= 0) return { kind: "whole", text };
    return {
      kind: "streaming",
      head: text.slice(0, STREAM_HEAD),
      tail: text.slice(tailAt),
      marker: `… ${count.format(hidden)} caracteres intermediários ocultos enquanto a resposta é gerada …`,
    };
  }
  if (!streaming && !expanded && text.length > FOLD_LIMIT) {
    return {
      kind: "head",
      text: text.slice(0, FOLD_HEAD),
      button: `${FOLD_BUTTON[author]} · ${count.format(text.length)} caracteres`,
    };
  }
  return { kind: "whole", text };
}

export type ShownImage = { kind: "drawn"; src: string } | { kind: "link"; href: string };

/**
 * The images of a message, at most 4. Only data and blob addresses are drawn;
 * remote ones become links, so opening a conversation never calls a server.
 */
export function messageImages(m: AgentMessage): ShownImage[] {
  if (!Array.isArray(m.content)) return [];
  const out: ShownImage[] = [];
  for (const part of m.content) {
    if (out.length >= MAX_IMAGES) break;
    if (!isImagePart(part)) continue;
    if (typeof part.data === "string" && part.data !== "") {
      const mime =
        typeof part.mimeType === "string" && /^image\/[\w.+-]+$/.test(part.mimeType)
          ? part.mimeType
          : "image/png";
      const src = part.data.startsWith("data:") ? part.data : `data:${mime};base64,${part.data}`;
      if (/^data:image\/[\w.+-]+;base64,[A-Za-z0-9+/=\s]*$/.test(src))
        out.push({ kind: "drawn", src });
      continue;
    }
    if (typeof part.url === "string") {
      if (part.url.startsWith("blob:") || /^data:image\//.test(part.url))
        out.push({ kind: "drawn", src: part.url });
      else if (/^https?:\/\//i.test(part.url)) out.push({ kind: "link", href: part.url });
    }
  }
  return out;
}

/** "<s>s", "<m>m <s>s" or "<h>h <m>m". */
export function formatSpan(ms: number): string {
  const s = Math.floor(Math.max(0, ms) / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

export interface ConversationTimes {
  span: string | null;
  lastAnswer: string | null;
}

// An answer is a shown plain assistant message; an ask is any user message, shown or not: a goal's
// start and its continuation prompts are hidden, yet they are what the goal's turns answer.
const isAnswer = (m: AgentMessage) => {
  if (m.role !== "assistant") return false;
  const shown = normalizeMessage(m);
  return shown !== null && !hasToolCall(shown) && !hasError(shown);
};

// The time of the last answer: from the message that asked for it to the answer. A run that goes
// on by itself with no ask of its own starts where the previous answer ended.
function lastAnswerTime(messages: readonly AgentMessage[]): string | null {
  let answer = -1;
  for (let i = messages.length - 1; i >= 0; i--) {
    // A newer ask still waits for its answer; a hidden one (a goal command) may get none.
    if (messages[i].role === "user" && normalizeMessage(messages[i]) !== null) return null;
    if (isAnswer(messages[i])) {
      answer = i;
      break;
    }
  }
  if (answer < 0) return null;
  let start = answer - 1;
  while (start >= 0 && messages[start].role !== "user" && !isAnswer(messages[start])) start--;
  if (start < 0) return null;
  const from = toMillis(messages[start].timestamp);
  const to = toMillis(messages[answer].timestamp);
  return from !== null && to !== null && to >= from ? formatSpan(to - from) : null;
}

/**
 * The conversation's span and last answer time, kept per prefix: a streamed
 * update of a long conversation reads the times of its changed tail, not of
 * every message (timestamps may be texts to parse).
 */
export class TimesBuilder {
  private messages: readonly AgentMessage[] = [];
  // Per prefix length: the earliest and latest time and how many are known.
  private lows: number[] = [Infinity];
  private highs: number[] = [-Infinity];
  private counts: number[] = [0];
  private result: ConversationTimes = { span: null, lastAnswer: null };

  build(messages: readonly AgentMessage[]): ConversationTimes {
    if (messages === this.messages) return this.result;
    let same = 0;
    const n = Math.min(messages.length, this.messages.length);
    while (same < n && messages[same] === this.messages[same]) same++;
    this.lows.length = this.highs.length = this.counts.length = same + 1;
    for (let i = same; i < messages.length; i++) {
      const t = toMillis(messages[i].timestamp);
      this.lows.push(t === null ? this.lows[i] : Math.min(this.lows[i], t));
      this.highs.push(t === null ? this.highs[i] : Math.max(this.highs[i], t));
      this.counts.push(this.counts[i] + (t === null ? 0 : 1));
    }
    const last = messages.length;
    this.messages = messages;
    this.result = {
      span: this.counts[last] >= 2 ? formatSpan(this.highs[last] - this.lows[last]) : null,
      lastAnswer: lastAnswerTime(messages),
    };
    return this.result;
  }
}

/** The conversation's span (first to last timestamp) and the last answer's time, when known. */
export function conversationTimes(messages: readonly AgentMessage[]): ConversationTimes {
  return new TimesBuilder().build(messages);
}

export const SELECTION_ACTIONS = [
  { label: "Perguntar sobre o trecho", instruction: null },
  {
    label: "Explicar",
    instruction:
      "Explique este trecho com clareza e contexto, sem presumir informações que não aparecem nele.",
  },
  {
    label: "Melhorar",
    instruction:
      "Melhore este trecho preservando a intenção e os fatos; explique brevemente as mudanças.",
  },
  { label: "Encurtar", instruction: "Encurte este trecho sem perder as ideias essenciais." },
  { label: "Mudar o tom", instruction: "Reescreva este trecho no tom que vou descrever a seguir." },
  {
    label: "Revisar",
    instruction: "Revise gramática, ortografia e clareza deste trecho, preservando o significado.",
  },
] as const;

/** The composer text of a selection action, or null when the selection is too short. */
export function selectionPrompt(instruction: string | null, selection: string): string | null {
  const s = selection.trim();
  if (s.length < MIN_SELECTION_CHARS) return null;
  const quoted = s
    .slice(0, MAX_SELECTION_CHARS)
    .split("\n")
    .map((l) => `> ${l}`)
    .join("\n");
  return `${instruction ?? "Sobre este trecho da resposta:"}\n\n${quoted}\n\n`;
}
