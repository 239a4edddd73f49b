// The markdown subset of the conversation, parsed into a small tree. Pure and
// total: any text gives a tree, malformed markup falls back to plain text.
// Rendering builds elements from this tree; no text is ever read as HTML.

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string; path: string | null }
  | { kind: "link"; href: string; children: Inline[] }
  | { kind: "strong" | "strike" | "em"; children: Inline[] };

export type Align = "left" | "center" | "right" | null;

export type Block =
  | { kind: "code"; lang: string; code: string }
  | { kind: "table"; header: string[]; align: Align[]; rows: string[][] }
  | { kind: "heading"; level: number; text: string }
  | { kind: "list"; ordered: boolean; items: string[] }
  | { kind: "quote"; lines: string[] }
  | { kind: "paragraph"; lines: string[] };

const FENCE = /^\s*```\s*([^\s`]*)\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const BULLET = /^\s*[-*]\s+(.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.*)$/;
const QUOTE = /^>\s?(.*)$/;
const TABLE_RULE_CELL = /^:?-{3,}:?$/;

function splitRow(line: string): string[] {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|")) s = s.slice(0, -1);
  return s.split("|").map((c) => c.trim());
}

function tableRule(line: string): Align[] | null {
  if (!line.includes("-")) return null;
  const cells = splitRow(line);
  if (cells.length === 0 || !cells.every((c) => TABLE_RULE_CELL.test(c))) return null;
  return cells.map((c) => {
    const l = c.startsWith(":");
    const r = c.endsWith(":");
    return l && r ? "center" : r ? "right" : l ? "left" : null;
  });
}

/** Splits a text into blocks, line by line. An unclosed code block runs to the end. */
export function parseBlocks(text: string): Block[] {
  return parseBlocksFrom(null, text).blocks;
}

/**
 * A text's blocks with the line each block starts on: what a growing text's
 * next parse resumes from.
 */
export interface ParsedText {
  readonly text: string;
  readonly lineCount: number;
  readonly blocks: Block[];
  readonly starts: number[];
}

const splitLines = (text: string) => text.replace(/\r\n?/g, "\n").split("\n");

/**
 * Parses `text`, reusing `prev` when `text` only extends it: the blocks that
 * end before the last two complete lines of `prev` cannot change by anything
 * appended (a line's kind depends on it and the next line only), so parsing
 * resumes at the first block after them. Gives the same blocks as a whole parse;
 * the kept ones are the same objects, so a renderer can tell them unchanged.
 */
export function parseBlocksFrom(prev: ParsedText | null, text: string): ParsedText {
  const lines = splitLines(text);
  let keep = 0;
  // A trailing "\r" may turn into "\r\n": one line break, not two.
  if (prev && text.startsWith(prev.text) && !prev.text.endsWith("\r")) {
    const lastSafe = prev.lineCount - 3;
    while (keep < prev.starts.length && prev.starts[keep] <= lastSafe) keep++;
    // The block starting on the last safe line is parsed again from its start.
    if (keep > 0) keep--;
  }
  const blocks = prev && keep > 0 ? prev.blocks.slice(0, keep) : [];
  const starts = prev && keep > 0 ? prev.starts.slice(0, keep) : [];
  parseLines(lines, keep > 0 ? prev!.starts[keep] : 0, blocks, starts);
  return { text, lineCount: lines.length, blocks, starts };
}

// Parses lines[from..] onto `blocks` (only blocks it creates are changed), with each new block's
// first line in `starts`.
function parseLines(lines: string[], from: number, blocks: Block[], starts: number[]): void {
  let para: string[] = [];
  let paraStart = 0;
  const push = (b: Block, start: number) => {
    blocks.push(b);
    starts.push(start);
  };
  const endPara = () => {
    if (para.length > 0) push({ kind: "paragraph", lines: para }, paraStart);
    para = [];
  };
  for (let i = from; i < lines.length; i++) {
    const line = lines[i];
    const fence = FENCE.exec(line);
    if (fence) {
      endPara();
      const start = i;
      const code: string[] = [];
      i++;
      while (i < lines.length && !/^\s*```\s*$/.test(lines[i])) code.push(lines[i++]);
      push({ kind: "code", lang: fence[1], code: code.join("\n") }, start);
      continue;
    }
    if (line.includes("|") && i + 1 < lines.length) {
      const align = tableRule(lines[i + 1]);
      if (align) {
        endPara();
        const start = i;
        const header = splitRow(line);
        const rows: string[][] = [];
        i += 2;
        while (i < lines.length && lines[i].includes("|") && lines[i].trim() !== "")
          rows.push(splitRow(lines[i++]));
        i--;
        push({ kind: "table", header, align, rows }, start);
        continue;
      }
    }
    if (line.trim() === "") {
      endPara();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endPara();
      push({ kind: "heading", level: heading[1].length, text: heading[2] }, i);
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      endPara();
      const ordered = numbered !== null;
      const item = (bullet ?? numbered)![1];
      const prev = blocks[blocks.length - 1];
      if (prev && prev.kind === "list" && prev.ordered === ordered) prev.items.push(item);
      else push({ kind: "list", ordered, items: [item] }, i);
      continue;
    }
    const quote = QUOTE.exec(line);
    if (quote) {
      endPara();
      const prev = blocks[blocks.length - 1];
      if (prev && prev.kind === "quote") prev.lines.push(quote[1]);
      else push({ kind: "quote", lines: [quote[1]] }, i);
      continue;
    }
    if (para.length === 0) paraStart = i;
    para.push(line);
  }
  endPara();
}

// Code spans, [label](http(s) address), **bold**, ~~struck~~, *italic*, bare addresses.
const INLINE =
  /`([^`\n]+)`|\[([^\]\n]+)\]\((https?:\/\/[^\s()]+)\)|\*\*(.+?)\*\*|~~(.+?)~~|\*([^*\s](?:[^*\n]*?[^*\s])?)\*|(https?:\/\/[^\s<>"'`]+)/g;
const TRAILING_PUNCT = /[),.;!?]+$/;
const MAX_DEPTH = 6;

/** The address when it is a valid http or https URL, else null. */
export function safeHref(raw: string): string | null {
  try {
    const u = new URL(raw);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

const LINE_SUFFIX = /(?:#L\d+(?:-L\d+)?|:\d+(?::\d+)?)$/;

/** The path a code span names, without a line suffix, or null when it does not read as a path. */
export function codeSpanPath(span: string): string | null {
  const s = span.trim();
  if (s === "" || /[<>|?*`]/.test(s)) return null;
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(s) || /^(?:mailto|data|javascript):/i.test(s)) return null;
  if (s.startsWith("--")) return null;
  const path = s.replace(LINE_SUFFIX, "");
  if (path === "" || /^v?\d+(?:\.\d+)+$/.test(path)) return null;
  if (path.includes("/") || /\.[A-Za-z0-9_-]{1,16}$/.test(path)) {
    // A bare extension (".ts") or a dotted name ending in a dot is not a file.
    if (/^\.[A-Za-z0-9_-]+$/.test(path) && !path.includes("/")) return null;
    return path;
  }
  return null;
}

/** Parses the inline markup of one text. */
export function parseInline(text: string, depth = 0): Inline[] {
  if (depth >= MAX_DEPTH) return text === "" ? [] : [{ kind: "text", text }];
  const out: Inline[] = [];
  const pushText = (t: string) => {
    if (t === "") return;
    const prev = out[out.length - 1];
    if (prev && prev.kind === "text") prev.text += t;
    else out.push({ kind: "text", text: t });
  };
  const re = new RegExp(INLINE.source, "g");
  let at = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    pushText(text.slice(at, m.index));
    at = m.index + m[0].length;
    if (m[1] !== undefined) {
      out.push({ kind: "code", text: m[1], path: codeSpanPath(m[1]) });
    } else if (m[2] !== undefined) {
      const href = safeHref(m[3]);
      if (href) out.push({ kind: "link", href, children: parseInline(m[2], depth + 1) });
      else pushText(m[0]);
    } else if (m[4] !== undefined) {
      out.push({ kind: "strong", children: parseInline(m[4], depth + 1) });
    } else if (m[5] !== undefined) {
      out.push({ kind: "strike", children: parseInline(m[5], depth + 1) });
    } else if (m[6] !== undefined) {
      out.push({ kind: "em", children: parseInline(m[6], depth + 1) });
    } else if (m[7] !== undefined) {
      const raw = m[7].replace(TRAILING_PUNCT, "");
      const href = safeHref(raw);
      // Give the cut punctuation back to the text that follows.
      at = m.index + raw.length;
      re.lastIndex = at;
      if (href) out.push({ kind: "link", href, children: [{ kind: "text", text: raw }] });
      else pushText(raw);
    }
  }
  pushText(text.slice(at));
  return out;
}
