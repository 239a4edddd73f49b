// What every text taken into a report goes through before it leaves the
// machine: credentials, URL queries and local paths are replaced, in this
// order, and the result is cut. Pure.

/**
 * The vendor prefixes of API keys and access tokens that continue with "-" or
 * "_" and 8 or more token characters: model vendors' "sk", a model hub's
 * "hf", "xai", a code host's fine-grained "github_pat" and its classic
 * "ghp"/"gho"/"ghu"/"ghs"/"ghr", another code host's "glpat", a chat
 * service's "xox" + one of a, b, p, r, s, and a payment service's restricted
 * "rk_live"/"rk_test" (its secret "sk_live" is an "sk" key).
 */
export const REPORT_KEY_PREFIXES = [
  "sk",
  "hf",
  "xai",
  "github_pat",
  "ghp",
  "gho",
  "ghu",
  "ghs",
  "ghr",
  "glpat",
  "xoxa",
  "xoxb",
  "xoxp",
  "xoxr",
  "xoxs",
  "rk_live",
  "rk_test",
] as const;

export const TEXT_LIMIT = 1_000;
export const DESCRIPTION_LIMIT = 4_000;

const BEARER = /\bBearer\s+[A-Za-z0-9._~+/=-]+/gi;

// Keys whose shape is fixed: a cloud's access key ids (AKIA long-lived, ASIA
// temporary), a browser API key, and a package registry's "npm_" (its body
// has no "_", so "npm_config_cache" stays).
const FIXED_KEYS = [
  ["AKIA", "[A-Z0-9]", 16],
  ["ASIA", "[A-Z0-9]", 16],
  ["AIza", "[A-Za-z0-9_-]", 35],
  ["npm_", "[A-Za-z0-9]", 36],
] as const;

// A key wrapped by a log or a terminal still counts as one: a line break (and
// the next line's indent) may fall between any two characters of a key of
// fixed length, and inside the first 8 of one of open length. Past those 8 a
// wrap and a key that ends its line look the same, so a next line continues
// the key only when it starts with a whole run of 8 or more key characters:
// "at g" or "render@velmo://…" is the next frame, not the key's tail.
const BREAK = String.raw`(?:\r?\n[ \t]*)?`;
const wrapped = (prefix: string) => [...prefix].join(BREAK);
const spanning = (char: string, n: number) => `${char}(?:${BREAK}${char}){${n - 1}}`;
const openTail = (char: string) => String.raw`${char}*(?:\r?\n[ \t]*${char}{8,}(?!\S))*`;

const TOKEN = "[A-Za-z0-9_-]";
// A prefix only at a token's start: "task-12345678" keeps its "sk".
const PREFIXED_KEY = new RegExp(
  [
    `(?:${REPORT_KEY_PREFIXES.map(wrapped).join("|")})${BREAK}[-_]${BREAK}${spanning(TOKEN, 8)}${openTail(TOKEN)}`,
    ...FIXED_KEYS.map(([p, c, n]) => `${wrapped(p)}${BREAK}${spanning(c, n)}`),
  ]
    .map((p) => `(?<![A-Za-z0-9_-])${p}`)
    .join("|"),
  "g",
);

// A JSON web token: header and payload are JSON objects, so both begin "eyJ" in base64url, and
// each ends only at its dot, so a wrap may fall anywhere in them; the signature ends as a key of
// open length does. After "Bearer" it is that bearer's token, wrapped or not.
const JWT_PART = `${wrapped("eyJ")}(?:${BREAK}${TOKEN})+${BREAK}\\.`;
const JWT = new RegExp(`(?<![A-Za-z0-9_-])${JWT_PART}${BREAK}${JWT_PART}${openTail(TOKEN)}`, "g");
const AFTER_BEARER = /\bBearer\s+$/i;

// A PEM private key from its BEGIN line to its END line (a wrap may fall between the label's
// words). Cut short before its END, the key's base64 and header lines after BEGIN go with it.
const PEM_LABEL = String.raw`(?:[A-Z0-9]+\s+)*PRIVATE\s+KEY(?:\s+BLOCK)?-----`;
const PRIVATE_KEY = new RegExp(
  String.raw`-----BEGIN\s+${PEM_LABEL}(?:[\s\S]*?-----END\s+${PEM_LABEL}|[A-Za-z0-9+/=\s:,-]*)`,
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
    .replace(PRIVATE_KEY, "[REDACTED_KEY]")
    .replace(JWT, (_token: string, at: number, whole: string) =>
      AFTER_BEARER.test(whole.slice(Math.max(0, at - 64), at)) ? "[REDACTED]" : "[REDACTED_KEY]",
    )
    .replace(BEARER, "Bearer [REDACTED]")
    .replace(PREFIXED_KEY, "[REDACTED_KEY]")
    .replace(NAMED_SECRET, (_m, word: string) => `${word}=[REDACTED]`)
    .replace(URL, cleanUrl)
    .replace(WINDOWS_PATH, "[LOCAL_PATH]")
    .replace(FILE_URL, "[LOCAL_PATH]")
    .replace(UNIX_PATH, "[LOCAL_PATH]");
  return cut(out, max);
}
