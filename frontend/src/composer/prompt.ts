// Assembling the prompt text sent to the agent from the draft and its attachments.
import type { Attachment, ImageAttachment, TextAttachment } from "./attachments";
import { ATTACHED_FILE, attachmentFence } from "../messages";
import * as T from "./texts";

export interface AssembledPrompt {
  prompt: string;
  images: ImageAttachment[];
}

function attachedBlock(a: TextAttachment): string {
  const fence = attachmentFence(a.text);
  return `${ATTACHED_FILE}${a.name}\n\n${fence}${a.extension}\n${a.text}\n${fence}`;
}

/**
 * The prompt: the trimmed text, then one "Arquivo anexado:" block per text
 * attachment, each after a blank line; images travel apart. With only
 * images the fixed request text stands in. `guidance` (a goal is active and
 * the mode is "now") adds the guidance prefix. Pure.
 */
export function assemblePrompt(
  text: string,
  attachments: readonly Attachment[],
  guidance = false,
): AssembledPrompt {
  const trimmed = text.trim();
  const texts = attachments.filter((a): a is TextAttachment => a.kind === "text");
  const images = attachments.filter((a): a is ImageAttachment => a.kind === "image");
  const parts = [...(trimmed ? [trimmed] : []), ...texts.map(attachedBlock)];
  let prompt = parts.join("\n\n");
  if (!prompt && images.length) prompt = T.IMAGES_ONLY_PROMPT;
  if (guidance && prompt) prompt = T.GUIDANCE_PREFIX + prompt;
  return { prompt, images };
}

/** The text the model router classifies: the trimmed text and a line naming the attachments. Pure. */
export function routingText(text: string, attachments: readonly Attachment[]): string {
  const trimmed = text.trim();
  if (!attachments.length) return trimmed;
  return `${trimmed || T.IMAGES_ONLY_ROUTING}\n${T.ATTACHED_FILES_LINE}${attachments.map((a) => a.name).join(", ")}`;
}
