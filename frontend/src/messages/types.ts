// Agent messages as the agent sends them. Content is a text or a list of
// parts; only the fields the display reads are typed, the rest ride along.

export interface TextPart {
  type: "text";
  text: string;
}

export interface ToolCallPart {
  type: "toolCall";
  id?: string;
  name?: string;
  arguments?: unknown;
}

export interface ImagePart {
  type: "image";
  data?: string;
  mimeType?: string;
  url?: string;
}

export type MessagePart =
  TextPart | ToolCallPart | ImagePart | { type: string; [key: string]: unknown };

export interface AgentMessage {
  role: string;
  content?: string | MessagePart[];
  entryId?: string;
  localId?: string;
  timestamp?: unknown;
  errorMessage?: string;
  display?: boolean;
  customType?: string;
  toolCallId?: string;
  toolName?: string;
  isError?: boolean;
  [key: string]: unknown;
}

export function isTextPart(part: unknown): part is TextPart {
  return (
    typeof part === "object" &&
    part !== null &&
    (part as { type?: unknown }).type === "text" &&
    typeof (part as { text?: unknown }).text === "string"
  );
}

export function isToolCallPart(part: unknown): part is ToolCallPart {
  return (
    typeof part === "object" && part !== null && (part as { type?: unknown }).type === "toolCall"
  );
}

export function isImagePart(part: unknown): part is ImagePart {
  return typeof part === "object" && part !== null && (part as { type?: unknown }).type === "image";
}

/** The message's text: the content when it is a text, else its text parts joined by line breaks. */
export function messageText(message: AgentMessage): string {
  const c = message.content;
  if (typeof c === "string") return c;
  if (!Array.isArray(c)) return "";
  return c
    .filter(isTextPart)
    .map((p) => p.text)
    .join("\n");
}

export function hasError(message: AgentMessage): boolean {
  return typeof message.errorMessage === "string" && message.errorMessage.length > 0;
}
