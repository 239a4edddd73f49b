// The one normalisation of an address for the preview frame and the managed
// browser, in its order: blank, too long, a scheme other than http(s) (a
// leading "host:port" is no scheme), "http://" added, unparseable,
// credentials; the parser's text is what is used.
import * as T from "./texts";

export const MAX_URL_CHARS = 2_048;

export type NormalisedUrl = { ok: true; url: string } | { ok: false; error: string };

const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const HOST_PORT = /^[^/?#:@\s]+:\d+(?:[/?#]|$)/;

export function normaliseUrl(input: string): NormalisedUrl {
  const text = input.trim();
  if (text === "") return { ok: false, error: T.URL_EMPTY };
  if (text.length > MAX_URL_CHARS) return { ok: false, error: T.URL_TOO_LONG };
  const scheme = HOST_PORT.test(text) ? null : (SCHEME.exec(text)?.[1]?.toLowerCase() ?? null);
  if (scheme !== null && scheme !== "http" && scheme !== "https")
    return { ok: false, error: T.URL_SCHEME };
  let url: URL;
  try {
    url = new URL(scheme === null ? `http://${text}` : text);
  } catch {
    return { ok: false, error: T.URL_INVALID };
  }
  if (url.hostname === "") return { ok: false, error: T.URL_INVALID };
  if (url.username !== "" || url.password !== "") return { ok: false, error: T.URL_CREDENTIALS };
  return { ok: true, url: url.href };
}
