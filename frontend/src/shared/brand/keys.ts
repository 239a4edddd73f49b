// Which mark identifies a model vendor or an agent: the first of a fixed
// ordered list of names found as a whole word (no letter or digit on either
// side), ignoring case.

// A name of several parts also matches with a blank, "_", "-" or nothing between them.
const SEP = "[ _-]?";
const words = (...parts: string[]) => parts.join(SEP);

const NAMES: readonly [key: string, alternatives: readonly string[]][] = [
  ["ruvoline", ["ruvoline"]],
  ["openclaw", [words("open", "claw")]],
  ["opencode", [words("open", "code")]],
  ["claude-code", [words("claude", "code")]],
  ["claude", ["claude"]],
  ["anthropic", ["anthropic"]],
  ["codex", ["codex"]],
  ["openai", ["openai", "chatgpt", words("gpt", "\\d+(?:\\.\\d+)*[a-z]*"), words("gpt", "oss")]],
  ["gemini-cli", [words("gemini", "cli")]],
  ["gemini", ["gemini"]],
  ["vertex", ["vertex"]],
  ["google", ["google"]],
  ["xai", ["xai", "grok"]],
  ["deepseek", ["deepseek"]],
  ["qwen", ["qwen"]],
  ["kimi", ["kimi"]],
  ["moonshot", ["moonshot"]],
  ["zhipu", ["zhipu"]],
  ["glm", ["glm"]],
  ["minimax", ["minimax"]],
  ["mistral", ["mistral", words("le", "chat")]],
  ["cohere", ["cohere", words("command", "r"), words("command", "a")]],
  ["meta", ["meta", "llama"]],
  ["copilot", ["copilot"]],
  ["microsoft", ["microsoft", "phi"]],
  ["nova", ["nova"]],
  ["aws", ["aws", "bedrock"]],
  ["perplexity", ["perplexity", "sonar"]],
  ["openrouter", [words("open", "router")]],
  ["ollama", ["ollama"]],
  ["huggingface", [words("hugging", "face"), words("hf", "inference")]],
  ["nvidia", ["nvidia", "nemotron"]],
  ["groq", ["groq"]],
  ["together", ["together"]],
  ["fireworks", ["fireworks"]],
  ["cerebras", ["cerebras"]],
  ["hermes", ["hermes"]],
  ["zu", ["zu", words("zu", "agent")]],
  ["cursor", ["cursor"]],
  ["windsurf", ["windsurf", "codeium"]],
  ["cline", ["cline"]],
  ["goose", ["goose"]],
  ["amp", ["amp"]],
];

const PATTERNS: readonly [string, RegExp][] = NAMES.map(([key, alts]) => [
  key,
  new RegExp(`(?<![\\p{L}\\p{N}])(?:${alts.join("|")})(?![\\p{L}\\p{N}])`, "iu"),
]);

/** The keys in the order they are tried. */
export const BRAND_KEYS: readonly string[] = NAMES.map(([key]) => key);

export type BrandKey = string;

function match(text: string): BrandKey | null {
  if (text.trim() === "") return null;
  for (const [key, re] of PATTERNS) if (re.test(text)) return key;
  return null;
}

/** The model identity first, then the agent name joined with its source; "unknown" when neither names a brand. */
export function brandKey(subject: {
  identity?: string | null;
  agentName?: string | null;
  source?: string | null;
}): BrandKey {
  return (
    match(subject.identity ?? "") ??
    match(
      [subject.agentName ?? "", subject.source ?? ""].filter((s) => s.trim() !== "").join(" "),
    ) ??
    "unknown"
  );
}

/** Logos drawn in the text colour. */
export const MONOCHROME: ReadonlySet<BrandKey> = new Set([
  "anthropic",
  "aws",
  "cerebras",
  "cline",
  "cursor",
  "goose",
  "groq",
  "hermes",
  "moonshot",
  "ollama",
  "openai",
  "opencode",
  "zu",
  "windsurf",
  "xai",
]);

/** Every key but "ruvoline" and "unknown" has a logo. */
export const hasLogo = (key: BrandKey) =>
  key !== "ruvoline" && key !== "unknown" && BRAND_KEYS.includes(key);

/** A vendor without a logo: the first two letters or digits of its name in capitals, "AI" when none. */
export function fallbackLetters(name: string): string {
  const chars = [...name]
    .filter((c) => /[\p{L}\p{N}]/u.test(c))
    .slice(0, 2)
    .join("");
  return chars === "" ? "AI" : chars.toLocaleUpperCase("pt-BR");
}
