// Files picked with "Anexar" or pasted: admitted as one batch under the
// count, size and format limits, then read one by one.
import {
  admitFiles,
  readAttachment,
  type Attachment,
  type AttachmentReadDeps,
} from "./attachments";
import { errorText } from "../host/errors";

/** What the page's File gives us; a plain object in tests. */
export interface PickedFile {
  name: string;
  size: number;
  type: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

/**
 * Reads the admitted ones of `files` into attachments that may join
 * `current`; refused files and failed reads give one error each (the count
 * error once). UI thread; never rejects.
 */
export async function attachPickedFiles(
  files: readonly PickedFile[],
  current: readonly Attachment[],
  deps: AttachmentReadDeps,
): Promise<{ attachments: Attachment[]; errors: string[] }> {
  const candidates = files.map((f) => ({ name: f.name, size: f.size, mimeType: f.type, file: f }));
  const { accepted, errors } = admitFiles(current, candidates);
  const attachments: Attachment[] = [];
  for (const c of accepted) {
    const { file } = c as (typeof candidates)[number];
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      attachments.push(
        await readAttachment({ name: c.name, size: c.size, mimeType: c.mimeType }, bytes, deps),
      );
    } catch (err) {
      errors.push(errorText(err));
    }
  }
  return { attachments, errors };
}
