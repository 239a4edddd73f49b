// "@" mentions of project files: the query under the cursor, the index of
// the project's text and Markdown files, and the suggestions.

export const INDEX_BATCH = 5;
export const INDEX_MAX_FOLDERS = 120;
export const INDEX_MAX_FILES = 4_000;
export const INDEX_MAX_DEPTH = 8;
export const MAX_MENTION_SUGGESTIONS = 8;

/** One entry of a folder listing as the host answers it. */
export interface ListedEntry {
  name: string;
  relative_path: string;
  kind: string;
}

export interface MentionIndex {
  files: string[];
  /** True when a limit cut the walk ("Índice parcial: projeto grande."). */
  partial: boolean;
}

/**
 * Lists the project breadth-first, five folders at a time, up to 120
 * folders, 4,000 files and depth 8 (the project folder is depth 0).
 * `list` answers one folder ("" is the project folder); a folder that
 * fails to list is skipped. UI thread; never rejects.
 */
export async function buildMentionIndex(
  list: (relativePath: string) => Promise<ListedEntry[]>,
): Promise<MentionIndex> {
  const files: string[] = [];
  let partial = false;
  let level: string[] = [""];
  let listed = 0;
  for (let depth = 0; level.length && !partial; depth++) {
    const next: string[] = [];
    for (let i = 0; i < level.length; i += INDEX_BATCH) {
      let batch = level.slice(i, i + INDEX_BATCH);
      if (listed + batch.length > INDEX_MAX_FOLDERS) {
        batch = batch.slice(0, INDEX_MAX_FOLDERS - listed);
        partial = true;
      }
      listed += batch.length;
      const answers = await Promise.all(batch.map((p) => list(p).catch(() => [] as ListedEntry[])));
      for (const entries of answers) {
        for (const e of entries) {
          if (e.kind === "directory") {
            if (depth + 1 <= INDEX_MAX_DEPTH) next.push(e.relative_path);
            else partial = true;
          } else if (e.kind === "text" || e.kind === "markdown") {
            if (files.length < INDEX_MAX_FILES) files.push(e.relative_path);
            else partial = true;
          }
        }
      }
      if (partial) break;
    }
    level = next;
  }
  return { files, partial };
}

/** The "@" query ending at the cursor: "@" at the start or after a blank, then no blank and no "@". Pure. */
export function mentionQuery(beforeCursor: string): { start: number; query: string } | null {
  const m = /(^|\s)@([^\s@]*)$/.exec(beforeCursor);
  if (!m) return null;
  return { start: m.index + m[1].length, query: m[2] };
}

/** At most 8 paths containing the query (case-insensitive): prefix matches first, then by path. Pure. */
export function mentionSuggestions(files: readonly string[], query: string): string[] {
  const q = query.toLowerCase();
  const hits = files.filter((f) => f.toLowerCase().includes(q));
  const rank = (f: string) => (f.toLowerCase().startsWith(q) ? 0 : 1);
  return hits
    .sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0))
    .slice(0, MAX_MENTION_SUGGESTIONS);
}

/** Replaces "@<query>" before the cursor with "@<path> ". Pure. */
export function insertMention(
  text: string,
  cursor: number,
  path: string,
): { text: string; cursor: number } {
  const q = mentionQuery(text.slice(0, cursor));
  if (!q) return { text, cursor };
  const inserted = `@${path} `;
  return {
    text: text.slice(0, q.start) + inserted + text.slice(cursor),
    cursor: q.start + inserted.length,
  };
}
