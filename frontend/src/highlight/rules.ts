// The highlighter's language rules, kept apart from the library so the
// conversation can decide what to ask for without loading it.

export const MAX_HIGHLIGHT_CHARS = 20_000;
export const MAX_DETECT_CHARS = 5_000;
export const MIN_DETECT_RELEVANCE = 2;

export const KNOWN_LANGUAGES = [
  "bash",
  "c",
  "cpp",
  "csharp",
  "css",
  "diff",
  "go",
  "ini",
  "java",
  "javascript",
  "json",
  "markdown",
  "powershell",
  "python",
  "rust",
  "sql",
  "typescript",
  "xml",
  "yaml",
] as const;

export type KnownLanguage = (typeof KNOWN_LANGUAGES)[number];

const ALIASES: Record<string, string> = {
  sh: "bash",
  shell: "bash",
  zsh: "bash",
  fish: "bash",
  js: "javascript",
  jsx: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  ts: "typescript",
  tsx: "typescript",
  ps1: "powershell",
  ps: "powershell",
  cs: "csharp",
  h: "c",
  hpp: "cpp",
  html: "xml",
  svg: "xml",
  md: "markdown",
  yml: "yaml",
  toml: "ini",
  env: "ini",
  text: "plaintext",
  txt: "plaintext",
};

/** Languages auto-detection may pick. */
export const DETECTABLE_LANGUAGES: string[] = KNOWN_LANGUAGES.filter(
  (l) => l !== "diff" && l !== "ini" && l !== "markdown",
);

/** The language key for a name: trimmed, lower-cased and mapped through the aliases. */
export function resolveLanguage(name: string | null | undefined): string {
  const key = (name ?? "").trim().toLowerCase();
  return ALIASES[key] ?? key;
}

export function isKnownLanguage(key: string): key is KnownLanguage {
  return (KNOWN_LANGUAGES as readonly string[]).includes(key);
}

export interface Highlighted {
  /** The highlighter's escaped HTML, or null when the text shows plain. */
  html: string | null;
  /** The language shown: the given name, else the detected one, else "código". */
  label: string;
}
