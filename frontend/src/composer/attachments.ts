// Attachments of one message: what kind a file is, the count and size
// limits, and reading a file into an attachment. PDF text comes from an
// injected extractor so this stays free of the renderer.
import { bytesToBase64 } from "../ui/base64";
import * as T from "./texts";

export const MAX_ATTACHMENTS = 8;
export const MAX_FILE_BYTES = 12 * 1024 * 1024;
export const MAX_TOTAL_BYTES = 24 * 1024 * 1024;
export const MAX_PDF_PAGES = 200;

export interface ImageAttachment {
  kind: "image";
  id: string;
  name: string;
  mimeType: string;
  /** Standard Base64, without the data-address prefix. */
  data: string;
  previewUrl: string;
  size: number;
}
export interface TextAttachment {
  kind: "text";
  id: string;
  name: string;
  /** Lower-case, without the dot; "pdf" for a PDF's extracted text. */
  extension: string;
  text: string;
  size: number;
}
export type Attachment = ImageAttachment | TextAttachment;

const IMAGE_EXTENSIONS = new Set(["avif", "bmp", "gif", "jpeg", "jpg", "png", "svg", "webp"]);
const TEXT_EXTENSIONS = new Set(
  (
    "txt md markdown mdx json jsonc yaml yml toml xml csv tsv log ini conf env js jsx ts tsx mjs cjs css scss " +
    "html htm py rs go java kt c cpp h hpp sql sh ps1 bat cmd"
  ).split(" "),
);

/** The extension of a file name, lower-case without the dot ("" when none). */
export function fileExtension(name: string): string {
  const base = name.slice(name.lastIndexOf("/") + 1);
  const dot = base.lastIndexOf(".");
  return dot >= 0 ? base.slice(dot + 1).toLowerCase() : "";
}

export type FileKind = "image" | "pdf" | "text";

/** What a file is read as, from its MIME type and extension; null when unsupported. Pure. */
export function classifyFile(name: string, mimeType: string): FileKind | null {
  const mime = mimeType.toLowerCase().split(";")[0].trim();
  const ext = fileExtension(name);
  if (mime.startsWith("image/") || IMAGE_EXTENSIONS.has(ext)) return "image";
  if (mime === "application/pdf" || ext === "pdf") return "pdf";
  if (TEXT_EXTENSIONS.has(ext) || mime.startsWith("text/")) return "text";
  if (/^application\/(?:[\w.+-]+\+)?(?:json|xml|yaml|x-yaml)$/.test(mime)) return "text";
  return null;
}

export interface FileCandidate {
  name: string;
  size: number;
  mimeType: string;
}

/**
 * Which of `candidates` may join `current`, in order, under the count,
 * size and format limits. Refused files give one error each; the count
 * error is given once. Pure.
 */
export function admitFiles(
  current: readonly { size: number }[],
  candidates: readonly FileCandidate[],
): { accepted: FileCandidate[]; errors: string[] } {
  const accepted: FileCandidate[] = [];
  const errors: string[] = [];
  let count = current.length;
  let total = current.reduce((s, a) => s + a.size, 0);
  let countErrorGiven = false;
  for (const c of candidates) {
    if (count >= MAX_ATTACHMENTS) {
      if (!countErrorGiven) errors.push(T.TOO_MANY_FILES);
      countErrorGiven = true;
      continue;
    }
    if (c.size <= 0) errors.push(T.FILE_EMPTY(c.name));
    else if (c.size > MAX_FILE_BYTES) errors.push(T.FILE_TOO_LARGE(c.name));
    else if (total + c.size > MAX_TOTAL_BYTES) errors.push(T.TOTAL_TOO_LARGE);
    else if (classifyFile(c.name, c.mimeType) === null) errors.push(T.UNSUPPORTED_FORMAT(c.name));
    else {
      accepted.push(c);
      count++;
      total += c.size;
    }
  }
  return { accepted, errors };
}

/** A PDF's page texts joined as "[Página n]" blocks; throws the Part's texts for too many or no pages of text. */
export function pdfPagesToText(name: string, pageCount: number, pages: readonly string[]): string {
  if (pageCount > MAX_PDF_PAGES) throw new Error(T.PDF_TOO_MANY_PAGES(name));
  if (!pages.some((p) => p.trim().length > 0)) throw new Error(T.PDF_NO_TEXT(name));
  return pages.map((p, i) => `[Página ${i + 1}]\n${p}`).join("\n\n");
}

export interface AttachmentReadDeps {
  newId: () => string;
  /** The page count and page texts of a PDF; rejects for an encrypted or broken file. */
  extractPdf: (bytes: Uint8Array) => Promise<{ pageCount: number; pages: string[] }>;
}

/**
 * Reads one admitted file's bytes into an attachment. Rejects with the
 * Part's text for an unsupported format or a PDF without text; text is
 * decoded as UTF-8 (invalid sequences replaced). UI thread.
 */
export async function readAttachment(
  file: FileCandidate,
  bytes: Uint8Array,
  deps: AttachmentReadDeps,
): Promise<Attachment> {
  const kind = classifyFile(file.name, file.mimeType);
  if (kind === null) throw new Error(T.UNSUPPORTED_FORMAT(file.name));
  if (kind === "image") {
    const mimeType = file.mimeType.startsWith("image/")
      ? file.mimeType
      : imageMime(fileExtension(file.name));
    const data = bytesToBase64(bytes);
    return {
      kind,
      id: deps.newId(),
      name: file.name,
      mimeType,
      data,
      previewUrl: `data:${mimeType};base64,${data}`,
      size: file.size,
    };
  }
  if (kind === "pdf") {
    let read: { pageCount: number; pages: string[] };
    try {
      read = await deps.extractPdf(bytes);
    } catch {
      // An encrypted or broken file gives no text we could attach.
      throw new Error(T.PDF_NO_TEXT(file.name));
    }
    const { pageCount, pages } = read;
    const text = pdfPagesToText(file.name, pageCount, pages);
    return {
      kind: "text",
      id: deps.newId(),
      name: file.name,
      extension: "pdf",
      text,
      size: file.size,
    };
  }
  const text = new TextDecoder("utf-8").decode(bytes);
  return {
    kind: "text",
    id: deps.newId(),
    name: file.name,
    extension: fileExtension(file.name),
    text,
    size: file.size,
  };
}

function imageMime(ext: string): string {
  if (ext === "jpg") return "image/jpeg";
  if (ext === "svg") return "image/svg+xml";
  return `image/${ext || "png"}`;
}
