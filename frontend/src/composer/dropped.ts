// Files dropped on the window: each read once through the host's grant,
// then held to the same rules as picked files.
import { base64ToBytes } from "../ui/base64";
import {
  admitFiles,
  MAX_ATTACHMENTS,
  readAttachment,
  type Attachment,
  type AttachmentReadDeps,
} from "./attachments";
import * as T from "./texts";
import { errorText } from "../host/errors";
import type { DroppedPromptFile } from "../contract/commands.gen";

/**
 * Reads the dropped `paths` in order into attachments that may join
 * `current`. Paths past the count limit are not read (one error); a read
 * the host refuses (a folder, an expired grant) gives the host's text.
 * `read` is `read_dropped_prompt_file`. UI thread; never rejects.
 */
export async function attachDroppedFiles(
  paths: readonly string[],
  current: readonly Attachment[],
  read: (path: string) => Promise<DroppedPromptFile>,
  deps: AttachmentReadDeps,
): Promise<{ attachments: Attachment[]; errors: string[] }> {
  const added: Attachment[] = [];
  const errors: string[] = [];
  for (const path of paths) {
    if (current.length + added.length >= MAX_ATTACHMENTS) {
      errors.push(T.TOO_MANY_FILES);
      break;
    }
    try {
      const file = await read(path);
      const candidate = { name: file.name, size: file.size, mimeType: file.mimeType };
      const admitted = admitFiles([...current, ...added], [candidate]);
      if (admitted.errors.length) {
        errors.push(...admitted.errors);
        continue;
      }
      added.push(await readAttachment(candidate, base64ToBytes(file.data), deps));
    } catch (err) {
      errors.push(errorText(err));
    }
  }
  return { attachments: added, errors };
}
