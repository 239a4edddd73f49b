// The line diff between a file's saved text and its edit buffer, and the
// rows the diff view draws. Pure.

/** Above this many cells (old × new changed lines) the change shows as one block. */
export const MAX_DIFF_CELLS = 2_000_000;
/** Unchanged lines kept around each change; the rest fold. */
export const DIFF_CONTEXT_LINES = 3;

export const BLOCK_NOTE =
  "Arquivo extenso: o trecho alterado é exibido em bloco para manter a interface responsiva.";

export type DiffLineKind = "same" | "added" | "removed";

export interface DiffLine {
  kind: DiffLineKind;
  text: string;
  /** Line number in the saved text; null for added lines. */
  oldNumber: number | null;
  /** Line number in the edit buffer; null for removed lines. */
  newNumber: number | null;
}

export interface LineDiff {
  lines: DiffLine[];
  /** True when the changed middle was too large for the table and shows as a block. */
  block: boolean;
}

export type DiffRow = { kind: "line"; line: DiffLine } | { kind: "fold"; count: number };

/**
 * Lines split at "\n" with one final "\r" removed from each; the empty line
 * after a trailing newline is no line, and an empty text has none.
 */
export function splitLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.split("\n");
  if (text.endsWith("\n")) lines.pop();
  return lines.map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l));
}

/** The diff of `saved` against `edited`, line by line. */
export function diffLines(saved: string, edited: string): LineDiff {
  const a = splitLines(saved);
  const b = splitLines(edited);
  let prefix = 0;
  while (prefix < a.length && prefix < b.length && a[prefix] === b[prefix]) prefix++;
  let suffix = 0;
  while (
    suffix < a.length - prefix &&
    suffix < b.length - prefix &&
    a[a.length - 1 - suffix] === b[b.length - 1 - suffix]
  )
    suffix++;
  const oldMid = a.slice(prefix, a.length - suffix);
  const newMid = b.slice(prefix, b.length - suffix);

  const kinds: DiffLineKind[] = [];
  const texts: string[] = [];
  const push = (kind: DiffLineKind, text: string) => {
    kinds.push(kind);
    texts.push(text);
  };
  for (let i = 0; i < prefix; i++) push("same", a[i]);
  const block = oldMid.length * newMid.length > MAX_DIFF_CELLS;
  if (block) {
    for (const l of oldMid) push("removed", l);
    for (const l of newMid) push("added", l);
  } else {
    walkCommonSubsequence(oldMid, newMid, push);
  }
  for (let i = a.length - suffix; i < a.length; i++) push("same", a[i]);

  const lines: DiffLine[] = [];
  let oldNumber = 0;
  let newNumber = 0;
  for (let i = 0; i < kinds.length; i++) {
    const kind = kinds[i];
    lines.push({
      kind,
      text: texts[i],
      oldNumber: kind === "added" ? null : ++oldNumber,
      newNumber: kind === "removed" ? null : ++newNumber,
    });
  }
  return { lines, block };
}

// The longest-common-subsequence table is built from the end so the walk can
// go forwards. Its values never exceed min(m, n) ≤ 1,414 under the cell
// limit, so 16 bits hold them. Each distinct line is numbered first, so the
// table's two million steps compare numbers rather than texts.
function walkCommonSubsequence(
  a: string[],
  b: string[],
  push: (kind: DiffLineKind, text: string) => void,
): void {
  const m = a.length;
  const n = b.length;
  const numbers = new Map<string, number>();
  const numberOf = (line: string): number => {
    let number = numbers.get(line);
    if (number === undefined) {
      number = numbers.size;
      numbers.set(line, number);
    }
    return number;
  };
  const x = Int32Array.from(a, numberOf);
  const y = Int32Array.from(b, numberOf);
  const width = n + 1;
  const table = new Uint16Array((m + 1) * width);
  for (let i = m - 1; i >= 0; i--) {
    const row = i * width;
    const below = row + width;
    const xi = x[i];
    for (let j = n - 1; j >= 0; j--) {
      table[row + j] =
        xi === y[j] ? table[below + j + 1] + 1 : Math.max(table[below + j], table[row + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < m && j < n) {
    if (x[i] === y[j]) {
      push("same", a[i]);
      i++;
      j++;
    } else if (table[i * width + j + 1] > table[(i + 1) * width + j]) {
      push("added", b[j++]);
    } else {
      push("removed", a[i++]);
    }
  }
  while (i < m) push("removed", a[i++]);
  while (j < n) push("added", b[j++]);
}

/** Rows to draw: unchanged lines farther than the context from every change fold into counts. */
export function diffRows(lines: readonly DiffLine[], context = DIFF_CONTEXT_LINES): DiffRow[] {
  // Distance of each line to the nearest change, in both directions.
  const near = new Array<boolean>(lines.length).fill(false);
  let last = -Infinity;
  for (let i = 0; i < lines.length; i++) {
    if (lines[i].kind !== "same") last = i;
    if (i - last <= context) near[i] = true;
  }
  last = Infinity;
  for (let i = lines.length - 1; i >= 0; i--) {
    if (lines[i].kind !== "same") last = i;
    if (last - i <= context) near[i] = true;
  }
  const rows: DiffRow[] = [];
  let folded = 0;
  for (let i = 0; i < lines.length; i++) {
    if (near[i]) {
      if (folded) rows.push({ kind: "fold", count: folded });
      folded = 0;
      rows.push({ kind: "line", line: lines[i] });
    } else {
      folded++;
    }
  }
  if (folded) rows.push({ kind: "fold", count: folded });
  return rows;
}

/** "{n} linha inalterada oculta" / "{n} linhas inalteradas ocultas". */
export const foldText = (n: number) =>
  n === 1 ? `${n} linha inalterada oculta` : `${n} linhas inalteradas ocultas`;
