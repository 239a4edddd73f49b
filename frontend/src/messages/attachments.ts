// The text attachments' blocks in a sent prompt: the fence that holds a
// file's text, and reading the blocks back for the bubble that shows them.

/** The line that opens each attached file's block. */
export const ATTACHED_FILE = "Arquivo anexado: ";

/**
 * The tilde fence around a file's text: longer than every tilde run that
 * opens a line of it (after up to three spaces, as Markdown reads a closing
 * fence), so no line of the file ends the block early; four tildes at least. Pure.
 */
export function attachmentFence(text: string): string {
  let longest = 0;
  for (const m of text.matchAll(/^ {0,3}(~+)/gm)) longest = Math.max(longest, m[1].length);
  return "~".repeat(Math.max(4, longest + 1));
}

/** A text attachment as read back from a sent prompt. */
export interface SentFile {
  name: string;
  extension: string;
  text: string;
}

/** One "Arquivo anexado:" block at `at`, read to its closing fence; null when `at` holds none. */
function readBlock(prompt: string, at: number): { file: SentFile; end: number } | null {
  if (!prompt.startsWith(ATTACHED_FILE, at)) return null;
  const nameEnd = prompt.indexOf("\n\n", at);
  if (nameEnd < 0) return null;
  const name = prompt.slice(at + ATTACHED_FILE.length, nameEnd);
  const open = /^(~{4,})([^\n~]*)\n/.exec(prompt.slice(nameEnd + 2, nameEnd + 2 + 4096));
  if (name === "" || name.includes("\n") || !open) return null;
  const fence = open[1];
  const body = nameEnd + 2 + open[0].length;
  // The fence is longer than every tilde run opening a line of the file, so
  // its first line-start occurrence not followed by another tilde closes it.
  let close = prompt.indexOf(`\n${fence}`, body - 1);
  while (close >= 0 && prompt[close + 1 + fence.length] === "~")
    close = prompt.indexOf(`\n${fence}`, close + 1);
  if (close < 0) return null;
  const end = close + 1 + fence.length;
  const text = close < body ? "" : prompt.slice(body, close);
  return { file: { name, extension: open[2], text }, end };
}

/**
 * The inverse of `assemblePrompt` for its text attachments: the user's own
 * text and the files whose blocks end the prompt. A prompt whose tail is not
 * a run of whole blocks is all text. Pure.
 */
export function splitSentPrompt(prompt: string): { text: string; files: SentFile[] } {
  for (
    let at = prompt.indexOf(ATTACHED_FILE);
    at >= 0;
    at = prompt.indexOf(ATTACHED_FILE, at + 1)
  ) {
    if (at > 0 && !prompt.startsWith("\n\n", at - 2)) continue;
    const files: SentFile[] = [];
    let pos = at;
    for (;;) {
      const block = readBlock(prompt, pos);
      if (!block) break;
      files.push(block.file);
      pos = block.end;
      if (pos === prompt.length || !prompt.startsWith("\n\n", pos)) break;
      pos += 2;
    }
    if (files.length && pos === prompt.length) {
      return { text: prompt.slice(0, Math.max(0, at - 2)), files };
    }
  }
  return { text: prompt, files: [] };
}

/** A size as the attachment chips read it: whole KB (at least 1), or MB with one decimal. Pure. */
export function attachmentSizeText(bytes: number): string {
  return bytes >= 1024 * 1024
    ? `${(bytes / (1024 * 1024)).toFixed(1)} MB`
    : `${Math.max(1, Math.round(bytes / 1024))} KB`;
}
