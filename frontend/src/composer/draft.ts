// What the composer draws from its state. The field itself holds the typed
// text, so the drawing leaves the text out and keeps only the few facts of
// it that change what is on screen (empty, blank, a failed text again, a
// menu at the caret): most keys change none of them and draw nothing.
import type { ComposerState } from "./controller";
import { gateAllows } from "./gate";

/** What the panel shows of the draft and its caret. */
export interface DraftFacts {
  /** No text at all ("Rascunho salvo" hides). */
  empty: boolean;
  /** Nothing but blanks: nothing to send. */
  blank: boolean;
  /** The draft is the text whose send failed. */
  retrying: boolean;
  /** The retry gate holds this text back. */
  blocked: boolean;
  /**
   * The text before the caret while a slash or "@" menu may be open there
   * (the caret's word begins a line with "/" or holds an "@"); null elsewhere.
   */
  menuBefore: string | null;
}

/** The composer's state as the panel draws it. */
export type ComposerView = Omit<ComposerState, "text" | "cursor"> & { draft: DraftFacts };

const BLANK = /\s/;
const AT = 64;

/** Whether the code unit `c` is a blank as the menus' `\s` reads it. Pure. */
const isBlank = (c: number) =>
  c < 128 ? c === 32 || (c >= 9 && c <= 13) : BLANK.test(String.fromCharCode(c));

/** Whether a menu may be open with the caret at `caret`: only the caret's word can tell. Pure. */
function menuAt(text: string, caret: number): boolean {
  let start = caret;
  let at = false;
  while (start > 0 && !isBlank(text.charCodeAt(start - 1))) {
    start--;
    if (text.charCodeAt(start) === AT) at = true;
  }
  const lineStart = start === 0 || text[start - 1] === "\n";
  return at || (lineStart && text[start] === "/" && start < caret);
}

/**
 * Whether the caret can matter to what is drawn: a menu needs a "/" or an "@" in the text, so
 * without either the field's caret is not read (reading it lays the field out inside the key's
 * handler, which the engine would otherwise do once, with the frame). Pure.
 */
export const caretMatters = (text: string): boolean => text.includes("@") || text.includes("/");

/** The facts of `text` with the caret at `caret` under the state's failure and gate. Pure. */
export function draftFacts(
  s: Pick<ComposerState, "text" | "cursor" | "failedText" | "gate">,
): DraftFacts {
  const { text } = s;
  const caret = Math.min(s.cursor, text.length);
  return {
    empty: text === "",
    blank: text.trim() === "",
    retrying: s.failedText !== null && text === s.failedText,
    blocked: !gateAllows(s.gate, text),
    menuBefore: menuAt(text, caret) ? text.slice(0, caret) : null,
  };
}

/** The state as drawn: everything but the text and caret, and the draft's facts. Pure. */
export function composerView(s: ComposerState): ComposerView {
  const { text: _text, cursor: _cursor, ...rest } = s;
  return { ...rest, draft: draftFacts(s) };
}

/** Whether two views draw the same: every field the same value, the facts field by field. Pure. */
export function sameView(a: ComposerView, b: ComposerView): boolean {
  for (const k of Object.keys(a) as (keyof ComposerView)[]) {
    if (k !== "draft" && !Object.is(a[k], b[k])) return false;
  }
  for (const k of Object.keys(a.draft) as (keyof DraftFacts)[]) {
    if (!Object.is(a.draft[k], b.draft[k])) return false;
  }
  return true;
}
