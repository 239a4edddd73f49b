// Merging one streamed agent message into the conversation. Pure: returns a
// new list, or the same list when nothing changes.
import { normalizeMessage } from "./normalize";
import { hasError, isImagePart, isTextPart, messageText, type AgentMessage } from "./types";

function sameText(a: AgentMessage, b: AgentMessage): boolean {
  return messageText(a).trim() === messageText(b).trim();
}

function replaceAt(
  list: readonly AgentMessage[],
  index: number,
  message: AgentMessage,
): AgentMessage[] {
  const next = list.slice();
  const before = list[index];
  next[index] =
    message.role === "user" && before.role === "user" && sameText(before, message)
      ? keepSentImages(before, message)
      : message;
  return next;
}

function isPlainTextAssistant(message: AgentMessage): boolean {
  if (message.role !== "assistant" || hasError(message)) return false;
  const c = message.content;
  if (typeof c === "string") return true;
  return Array.isArray(c) && c.every(isTextPart);
}

/**
 * A user message's new copy (the agent's echo, its end) that carries no images
 * keeps the ones the copy it replaces had, so an attached image stays in its bubble.
 */
function keepSentImages(local: AgentMessage, echo: AgentMessage): AgentMessage {
  const images = Array.isArray(local.content) ? local.content.filter(isImagePart) : [];
  if (!images.length || (Array.isArray(echo.content) && echo.content.some(isImagePart)))
    return echo;
  const own = Array.isArray(echo.content)
    ? echo.content
    : [{ type: "text", text: messageText(echo) }];
  return { ...echo, content: [...own, ...images] };
}

/**
 * Merges `raw` into `list`. `hidden` forces the message to count as hidden
 * (the streaming observer's decision); otherwise normalisation decides.
 */
export function mergeMessage(
  list: readonly AgentMessage[],
  raw: AgentMessage,
  hidden = false,
): AgentMessage[] {
  const shown = hidden ? null : normalizeMessage(raw);
  const last = list.length > 0 ? list[list.length - 1] : undefined;

  if (!shown) {
    // A hidden message takes away what was shown of it so far.
    if (raw.entryId) {
      const i = list.findIndex((m) => m.entryId === raw.entryId);
      if (i >= 0 && !hasError(list[i])) return [...list.slice(0, i), ...list.slice(i + 1)];
    }
    if (last && isPlainTextAssistant(last)) {
      const before = messageText(last);
      if (before !== "" && messageText(raw).startsWith(before)) return list.slice(0, -1);
    }
    return list as AgentMessage[];
  }

  if (shown.role === "user") {
    const local = list.findIndex(
      (m) => m.role === "user" && typeof m.localId === "string" && sameText(m, shown),
    );
    if (local >= 0) return replaceAt(list, local, shown);
    if (!shown.entryId && last && last.role === "user" && sameText(last, shown)) {
      return replaceAt(list, list.length - 1, shown);
    }
  }
  if (shown.entryId) {
    if (last && last.entryId === shown.entryId) return replaceAt(list, list.length - 1, shown);
    const i = list.findIndex((m) => m.entryId === shown.entryId);
    if (i >= 0) return replaceAt(list, i, shown);
    // The end of a stream whose earlier frames had no id: replace the draft
    // instead of showing the reply twice.
    if (shown.role === "assistant" && last && last.role === "assistant" && !last.entryId) {
      return replaceAt(list, list.length - 1, shown);
    }
    return [...list, shown];
  }
  if (shown.role === "assistant" && last && last.role === "assistant") {
    return replaceAt(list, list.length - 1, shown);
  }
  return [...list, shown];
}
