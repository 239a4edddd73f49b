// The authentication links in a login's output. Pure.

// A link ends at a blank, "<", ">" or an escape character.
// eslint-disable-next-line no-control-regex -- the escape character is what ends a link here
const HTTPS_LINK = /https:\/\/[^\s<>\u001b]+/g;

/** Every distinct https link, with trailing ")", ",", "." and ";" removed; nothing else becomes a link. */
export function authLinks(output: string): string[] {
  const out: string[] = [];
  for (const match of output.match(HTTPS_LINK) ?? []) {
    const link = match.replace(/[),.;]+$/, "");
    let host: string;
    try {
      host = new URL(link).hostname;
    } catch {
      continue;
    }
    if (host && !out.includes(link)) out.push(link);
  }
  return out;
}
