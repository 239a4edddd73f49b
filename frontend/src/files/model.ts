// The files panel's pure rules: MIME types of object URLs, size texts, the
// tree's rows and the paths an entry covers. Pure.
import { PROJECT_TREE_MIN } from "../storage/layout";
import type { FileKind, ProjectFileEntry } from "./records";
import * as T from "./texts";

/** A request to the files panel to open a file of the project. */
export interface FileOpenRequest {
  id: number;
  relativePath: string;
  kind: "file" | "location";
}

export const OCTET_STREAM = "application/octet-stream";

const IMAGE_TYPES: Record<string, string> = {
  avif: "image/avif",
  bmp: "image/bmp",
  gif: "image/gif",
  ico: "image/x-icon",
  jpeg: "image/jpeg",
  jpg: "image/jpeg",
  png: "image/png",
  svg: "image/svg+xml",
  webp: "image/webp",
};
const MEDIA_TYPES: Record<string, string> = {
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  aac: "audio/aac",
  wav: "audio/wav",
  oga: "audio/ogg",
  ogg: "audio/ogg",
  flac: "audio/flac",
  mp4: "video/mp4",
  m4v: "video/mp4",
  mov: "video/quicktime",
  webm: "video/webm",
  ogv: "video/ogg",
};

/** The lower-cased text after the last dot of a name, "" without one. */
export function lastExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The MIME type an object URL of this file carries. */
export function mimeTypeOf(name: string): string {
  const ext = lastExtension(name);
  return (
    (Object.hasOwn(IMAGE_TYPES, ext) && IMAGE_TYPES[ext]) ||
    (Object.hasOwn(MEDIA_TYPES, ext) && MEDIA_TYPES[ext]) ||
    OCTET_STREAM
  );
}

export type MediaKind = "image" | "audio" | "video" | null;

/** Which player or image a MIME type calls for. */
export function mediaKindOf(mime: string): MediaKind {
  if (mime.startsWith("image/")) return "image";
  if (mime.startsWith("audio/")) return "audio";
  if (mime.startsWith("video/")) return "video";
  return null;
}

/** "{n} B" below 1,024, "{x} KB" below 1,048,576, else "{x} MB", with one decimal. */
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** The UTF-8 byte length of a text, the size a save leaves on disk. */
export const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** Whether `path` is `entry` or lies inside it (folders compared by whole segments). */
export function coversPath(entry: string, path: string): boolean {
  return entry === "" || path === entry || path.startsWith(`${entry}/`);
}

/** The folder holding a path ("" for the project folder). */
export function parentPath(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

/** Every folder above a path, outermost first, the project folder excluded. */
export function ancestorFolders(path: string): string[] {
  const parts = path.split("/");
  const out: string[] = [];
  for (let i = 1; i < parts.length; i++) out.push(parts.slice(0, i).join("/"));
  return out;
}

/** The last segment of a path. */
export const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

export interface TreeRow {
  entry: ProjectFileEntry;
  depth: number;
  expanded: boolean;
  /** Shown as "Carregando…" under an expanded folder whose listing is on its way. */
  loading: boolean;
}

/** The visible rows: each listed folder's entries, expanded folders followed by theirs. */
export function flattenTree(
  listings: ReadonlyMap<string, readonly ProjectFileEntry[]>,
  expanded: ReadonlySet<string>,
  loadingFolder: string | null,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (folder: string, depth: number) => {
    for (const entry of listings.get(folder) ?? []) {
      const isOpen = entry.kind === "directory" && expanded.has(entry.relative_path);
      rows.push({
        entry,
        depth,
        expanded: isOpen,
        loading:
          isOpen && loadingFolder === entry.relative_path && !listings.has(entry.relative_path),
      });
      if (isOpen) walk(entry.relative_path, depth + 1);
    }
  };
  walk("", 0);
  return rows;
}

/** Drops the folders that failed to list, with everything below them. */
export function dropFolders<T>(
  map: ReadonlyMap<string, T>,
  failed: readonly string[],
): Map<string, T> {
  const out = new Map<string, T>();
  for (const [k, v] of map) if (!failed.some((f) => f !== "" && coversPath(f, k))) out.set(k, v);
  return out;
}

/** A size set on the entry of `path` in its folder's listing. */
export function withEntrySize(
  listings: ReadonlyMap<string, readonly ProjectFileEntry[]>,
  path: string,
  size: number,
): Map<string, readonly ProjectFileEntry[]> {
  const out = new Map(listings);
  const folder = parentPath(path);
  const entries = listings.get(folder);
  if (entries)
    out.set(
      folder,
      entries.map((e) => (e.relative_path === path ? { ...e, size } : e)),
    );
  return out;
}

/** Whether a preview of this kind is edited as text. */
export const isEditableKind = (kind: FileKind | string) => kind === "text" || kind === "markdown";

export const TREE_WIDTH_KEY_MAX = 900;
export const TREE_WIDTH_KEY_STEP = 20;

/** The divider's upper limit for a panel width: the panel minus 252, at least 200. */
export const treeWidthMax = (panelWidth: number) => Math.max(200, panelWidth - 252);

/** A dragged width kept within the divider's limits. */
export const clampDraggedWidth = (width: number, panelWidth: number) =>
  Math.round(Math.min(Math.max(width, PROJECT_TREE_MIN), treeWidthMax(panelWidth)));

/** An arrow key's step kept between 150 and 900. */
export const steppedWidth = (width: number, direction: 1 | -1) =>
  Math.min(Math.max(width + direction * TREE_WIDTH_KEY_STEP, PROJECT_TREE_MIN), TREE_WIDTH_KEY_MAX);

/** A file kind in Portuguese; a kind the page does not know reads as an unknown format. */
export const kindLabel = (kind: string): string => T.KIND_LABELS[kind] ?? T.KIND_LABELS.unknown;
