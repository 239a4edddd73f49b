// What every text taken into a report goes through before it leaves the
// machine: credentials, URL queries and local paths are replaced, in this
// order, and the result is cut. Pure.

/**
 * The vendor prefixes of API keys and access tokens: model vendors' "sk",
 * a model hub's "hf", "xai", a code host's fine-grained "github_pat" and a
 * chat service's "xox" + one of a, b, p, r, s. Published tokens continue
 * with "-" or "_", so both are taken.
 */
export const REPORT_KEY_PREFIXES = ["sk", "hf", "xai", "github_pat", "xox[abprs]"] as const;

export const TEXT_LIMIT = 1_000;
export const DESCRIPTION_LIMIT = 4_000;

const BEARER = /\bBearer\s+[A-Za-z0-9._~+/=-]+/gi;
// A prefix only at a token's start: "task-12345678" keeps its "sk".
const PREFIXED_KEY = new RegExp(
  `(?<![A-Za-z0-9_-])(?:${REPORT_KEY_PREFIXES.join("|")})[-_][A-Za-z0-9_-]{8,}`,
  "g",
);
const NAMED_SECRET =
  /\b(api[_-]?key|access[_-]?token|refresh[_-]?token|token|password|secret)\s*[:=]\s*(?:"[^"]*"|'[^']*'|[^\s"',;&]+)/gi;
const URL = /\bhttps?:\/\/[^\s"'<>()]+/gi;
const USER_INFO = /^https?:\/\/[^/@]*@/i;
const WINDOWS_PATH = /(?<![A-Za-z0-9])[A-Za-z]:[\\/][^\s"'`)]*/g;
const FILE_URL = /\bfile:\/\/\/[^\s"'`)]*/gi;
// Linux and macOS home, root and temporary folders, not a URL's path.
const UNIX_PATH = /(?<![\w.:/~-])\/(?:home|root|tmp|Users)\/[^\s"'`)]*/g;

function cleanUrl(url: string): string {
  const bare = url.replace(/[?#].*$/s, "");
  return USER_INFO.test(bare) ? bare.replace(USER_INFO, "https://[REDACTED]@") : bare;
}

/** Cuts `text` to `max` UTF-16 units without leaving half a surrogate pair. */
export function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  const end = /[\uD800-\uDBFF]/.test(text.charAt(max - 1)) ? max - 1 : max;
  return text.slice(0, end);
}

/** `text` with secrets, URL queries, URL credentials and local paths replaced, cut to `max`. */
export function redact(text: string, max: number = TEXT_LIMIT): string {
  const out = text
    .replace(BEARER, "Bearer [REDACTED]")
    .replace(PREFIXED_KEY, "[REDACTED_KEY]")
    .replace(NAMED_SECRET, (_m, word: string) => `${word}=[REDACTED]`)
    .replace(URL, cleanUrl)
    .replace(WINDOWS_PATH, "[LOCAL_PATH]")
    .replace(FILE_URL, "[LOCAL_PATH]")
    .replace(UNIX_PATH, "[LOCAL_PATH]");
  return cut(out, max);
}
