// The managed browser's page state as the view draws it, the click's scaling
// from the drawn screenshot to the page, and the local documents' checks. Pure.
import * as T from "./texts";

export const DEFAULT_PAGE_WIDTH = 1280;
export const DEFAULT_PAGE_HEIGHT = 800;
export const MAX_PDF_BYTES = 50 * 1024 * 1024;
export const MAX_TEXT_BYTES = 10 * 1024 * 1024;

export interface PageState {
  running: boolean;
  url: string;
  title: string;
  /** A `data:` address of the screenshot, only when the answer's text is Base64. */
  screenshot: string | null;
  width: number;
  height: number;
  text: string;
  mcpCommand: string | null;
  mcpArgs: string[] | null;
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export const isBase64 = (text: string) => text.length > 0 && BASE64.test(text);

const text = (v: unknown) => (typeof v === "string" ? v : "");
const size = (v: unknown, fallback: number) =>
  typeof v === "number" && Number.isFinite(v) && v > 0 ? v : fallback;

/** The fields the view reads from a browser answer; anything else is ignored. */
export function readPageState(v: unknown): PageState {
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  const shot = text(o.screenshot);
  const args = Array.isArray(o.mcpArgs) && o.mcpArgs.every((a) => typeof a === "string");
  return {
    running: o.running === true,
    url: text(o.url),
    title: text(o.title),
    screenshot: isBase64(shot) ? `data:image/jpeg;base64,${shot}` : null,
    width: size(o.width, DEFAULT_PAGE_WIDTH),
    height: size(o.height, DEFAULT_PAGE_HEIGHT),
    text: text(o.text),
    mcpCommand: typeof o.mcpCommand === "string" && o.mcpCommand !== "" ? o.mcpCommand : null,
    mcpArgs: args ? (o.mcpArgs as string[]) : null,
  };
}

/**
 * A point on the drawn screenshot scaled to the page's size, rounded and kept
 * inside the page; null when the image has no drawn size.
 */
export function scaleClick(
  point: { x: number; y: number },
  drawn: { width: number; height: number },
  page: { width: number; height: number },
): { x: number; y: number } | null {
  if (!(drawn.width > 0 && drawn.height > 0)) return null;
  const fit = (v: number, from: number, to: number) =>
    Math.min(to - 1, Math.max(0, Math.round((v / from) * to)));
  return { x: fit(point.x, drawn.width, page.width), y: fit(point.y, drawn.height, page.height) };
}

export type LocalDocumentKind = "pdf" | "markdown";

/** Which viewer opens a chosen file, or the refusal to show. */
export function localDocumentKind(
  name: string,
  bytes: number,
): { ok: true; kind: LocalDocumentKind } | { ok: false; error: string } {
  const ext = /\.([^./]+)$/.exec(name.toLowerCase())?.[1] ?? "";
  if (ext === "pdf")
    return bytes > MAX_PDF_BYTES
      ? { ok: false, error: T.PDF_TOO_LARGE }
      : { ok: true, kind: "pdf" };
  if (ext === "md" || ext === "markdown" || ext === "txt")
    return bytes > MAX_TEXT_BYTES
      ? { ok: false, error: T.TEXT_TOO_LARGE }
      : { ok: true, kind: "markdown" };
  return { ok: false, error: T.DOCUMENT_TYPE };
}
