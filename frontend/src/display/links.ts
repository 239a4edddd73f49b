// What a click on a path or an address in a message does: paths inside the
// open project go to the files panel (or, while none is on the page, are
// shown in the file manager); nothing outside the project is opened; an
// address on the user's own machine (a loopback host) opens in the preview
// while one is on the page, every other http(s) address in the external
// browser. The addresses a message lists.
import { openProjectLocation } from "../contract/commands.gen";
import type { FileOpenRequest } from "../files/model";
import { parseBlocks, parseInline, type Inline } from "../markdown/parse";
import { errorText } from "../host/errors";

export const MAX_PATH_CHARS = 2_048;
export const MAX_LISTED_ADDRESSES = 100;

export const PATH_NOT_IN_PROJECT = "Esse caminho não está dentro da pasta do projeto aberto.";
export const FILE_MANAGER_FAILED = "Não foi possível abrir o gerenciador de arquivos: ";

export type ResolvedPath = { inside: true; relativePath: string } | { inside: false };

/**
 * A path from a message against the project folder: the relative path when
 * it lies inside, else `inside: false` (outside, relative with "." or "..",
 * drive-relative, starting "//", the folder itself, or too long). Paths are
 * compared exactly: Linux file names are case-sensitive.
 */
export function resolveProjectPath(folder: string, path: string): ResolvedPath {
  const tidy = (s: string) => s.trim().replace(/\\/g, "/");
  let p = tidy(path);
  let root = tidy(folder);
  if (p === "" || root === "" || p.length > MAX_PATH_CHARS) return { inside: false };
  if (p.startsWith("//") || /^[A-Za-z]:(?!\/)/.test(p)) return { inside: false };
  const collapse = (s: string) => s.replace(/\/{2,}/g, "/").replace(/(.)\/$/, "$1");
  p = collapse(p);
  root = collapse(root);
  let rel: string;
  if (p.startsWith("/") || /^[A-Za-z]:\//.test(p)) {
    if (!p.startsWith(root === "/" ? "/" : root + "/")) return { inside: false };
    rel = p.slice(root === "/" ? 1 : root.length + 1);
  } else {
    rel = p.replace(/^(?:\.\/)+/, "");
  }
  if (
    rel === "" ||
    rel === "." ||
    rel.split("/").some((seg) => seg === "" || seg === "." || seg === "..")
  ) {
    return { inside: false };
  }
  return { inside: true, relativePath: rel };
}

type FileOpenHandler = (request: FileOpenRequest) => void;
/** Opens an address in the preview; false when it cannot be shown there now. */
type PreviewHandler = (href: string) => boolean;

export interface LinkDeps {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  openExternal(url: string): Promise<void>;
  warn(message: string): void;
}

/** Whether `href` is an http(s) address on a loopback host: "localhost", 127.x.x.x or "::1". */
export function isLocalServerLink(href: string): boolean {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return false;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return false;
  const host = url.hostname.toLowerCase();
  return host === "localhost" || host === "[::1]" || /^127(?:\.\d{1,3}){3}$/.test(host);
}

/**
 * What a click on a path or an address in a message reaches. The wiring makes
 * one; the files panel and the preview attach to it while they are on the
 * page (one of each at a time, the last one wins). Page thread only.
 */
export class MessageLinks {
  private filesPanel: FileOpenHandler | null = null;
  private preview: PreviewHandler | null = null;
  private nextRequest = 1;

  constructor(private readonly deps: LinkDeps) {}

  /** The files panel attaches here; the returned function detaches it. */
  attachFilesPanel(handler: FileOpenHandler): () => void {
    this.filesPanel = handler;
    return () => {
      if (this.filesPanel === handler) this.filesPanel = null;
    };
  }

  /** The preview attaches here; the returned function detaches it. */
  attachPreview(handler: PreviewHandler): () => void {
    this.preview = handler;
    return () => {
      if (this.preview === handler) this.preview = null;
    };
  }

  /** Opens a path clicked in a message. Never rejects: refusals and failures are told through `warn`. */
  async openPath(path: string, projectFolder: string | null): Promise<void> {
    const { deps } = this;
    const r = projectFolder
      ? resolveProjectPath(projectFolder, path)
      : ({ inside: false } as const);
    if (!r.inside || !projectFolder) {
      deps.warn(PATH_NOT_IN_PROJECT);
      return;
    }
    if (this.filesPanel) {
      this.filesPanel({ id: this.nextRequest++, relativePath: r.relativePath, kind: "file" });
      return;
    }
    try {
      await openProjectLocation(deps.invoke, {
        root: projectFolder,
        relativePath: r.relativePath,
      });
    } catch (err) {
      deps.warn(FILE_MANAGER_FAILED + errorText(err));
    }
  }

  /**
   * Opens an http(s) address from a message: a local server's in the preview
   * when it can show it, anything else in the external browser. Never rejects.
   */
  async openLink(href: string): Promise<void> {
    if (isLocalServerLink(href) && this.preview?.(href)) return;
    try {
      await this.deps.openExternal(href);
    } catch (err) {
      this.deps.warn(errorText(err));
    }
  }
}

function collect(nodes: Inline[], out: Set<string>): void {
  for (const n of nodes) {
    if (out.size >= MAX_LISTED_ADDRESSES) return;
    if (n.kind === "link") out.add(n.href);
    if ("children" in n) collect(n.children, out);
  }
}

/** The distinct http(s) addresses a text links to, in order, at most 100 (code blocks and spans do not link). */
export function messageAddresses(text: string): string[] {
  const out = new Set<string>();
  for (const b of parseBlocks(text)) {
    if (out.size >= MAX_LISTED_ADDRESSES) break;
    const texts =
      b.kind === "paragraph"
        ? [b.lines.join("\n")]
        : b.kind === "heading"
          ? [b.text]
          : b.kind === "list"
            ? b.items
            : b.kind === "quote"
              ? b.lines
              : b.kind === "table"
                ? [...b.header, ...b.rows.flat()]
                : [];
    for (const t of texts) collect(parseInline(t), out);
  }
  return [...out].slice(0, MAX_LISTED_ADDRESSES);
}
