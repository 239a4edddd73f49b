// What a user message shows of its attachments: the text files the prompt
// carried as chips (name and size) with their text kept apart, and the images
// as thumbnails with their size. The prompt itself is never changed here.
import { attachmentSizeText, messageText, splitSentPrompt, type AgentMessage } from "../messages";
import { messageImages } from "./view";

export interface SentFileChip {
  name: string;
  size: string;
  text: string;
}
export interface SentImageChip {
  src: string;
  size: string;
}
export interface SentMessage {
  /** The user's own text, without the attachment blocks. */
  text: string;
  files: SentFileChip[];
  images: SentImageChip[];
  /** Remote image addresses: listed as links, never fetched. */
  links: string[];
}

const utf8 = new TextEncoder();

/** Bytes of a Base64 data address's payload. Pure. */
export function dataBytes(src: string): number {
  const b64 = src.slice(src.indexOf(",") + 1).replace(/\s/g, "");
  const pad = b64.endsWith("==") ? 2 : b64.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((b64.length * 3) / 4) - pad);
}

/** The parts of a user message as its bubble draws them. Pure. */
export function sentMessage(m: AgentMessage): SentMessage {
  const { text, files } = splitSentPrompt(messageText(m));
  const shown = messageImages(m);
  return {
    text,
    files: files.map((f) => ({
      name: f.name,
      size: attachmentSizeText(utf8.encode(f.text).length),
      text: f.text,
    })),
    images: shown.flatMap((i) =>
      i.kind === "drawn"
        ? [
            {
              src: i.src,
              size: i.src.startsWith("data:") ? attachmentSizeText(dataBytes(i.src)) : "",
            },
          ]
        : [],
    ),
    links: shown.flatMap((i) => (i.kind === "link" ? [i.href] : [])),
  };
}
