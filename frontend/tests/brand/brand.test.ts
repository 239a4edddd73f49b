// Brand keys, fallback letters and the drawn avatar's choices.
import { describe, expect, it } from "vitest";
import {
  AVATAR_SHAPES,
  avatarFor,
  avatarLabel,
  avatarState,
  faceColor,
  FACE_DARK,
  FACE_LIGHT,
  fnv1a32,
  luminance,
} from "../../src/shared/brand/avatar";
import {
  BRAND_KEYS,
  brandKey,
  fallbackLetters,
  hasLogo,
  MONOCHROME,
} from "../../src/shared/brand/keys";
import { LOGOS } from "../../scripts/logos.mjs";

describe("brand keys", () => {
  it("tries the 43 keys in their order", () => {
    expect(BRAND_KEYS).toHaveLength(43);
    expect(BRAND_KEYS.slice(0, 5)).toEqual([
      "ruvoline",
      "openclaw",
      "opencode",
      "claude-code",
      "claude",
    ]);
    expect(BRAND_KEYS.at(-1)).toBe("amp");
  });

  it.each([
    ["claude code", "claude-code"],
    ["claude_code", "claude-code"],
    ["ClaudeCode", "claude-code"],
    ["claude-code", "claude-code"],
    ["anthropic/claude-sonnet-4", "claude"],
    ["anthropic", "anthropic"],
    ["Claude 3.5", "claude"],
    ["gpt-4.1", "openai"],
    ["gpt-4o-mini", "openai"],
    ["gpt oss", "openai"],
    ["openai/gpt-oss-120b", "openai"],
    ["ChatGPT", "openai"],
    ["le chat", "mistral"],
    ["LeChat", "mistral"],
    ["command r", "cohere"],
    ["command-a-03", "cohere"],
    ["hf inference", "huggingface"],
    ["Hugging Face", "huggingface"],
    ["grok-4", "xai"],
    ["llama-3.3-70b", "meta"],
    ["ollama/qwen3", "ollama"],
    ["qwen/qwen-max", "qwen"],
    ["ollama", "ollama"],
    ["nemotron", "nvidia"],
    ["zu agent", "zu"],
    ["gemini cli", "gemini-cli"],
    ["google/gemini-2.5-pro", "gemini"],
    ["openrouter", "openrouter"],
    ["codeium", "windsurf"],
    ["amp", "amp"],
    // no match inside a longer word
    ["amplify", "unknown"],
    ["claudeish", "unknown"],
    ["metadata", "unknown"],
    ["gpt", "unknown"],
    ["", "unknown"],
  ])("%s → %s", (identity, key) => {
    expect(brandKey({ identity })).toBe(key);
  });

  it("tries the identity first, then the agent name joined with the source", () => {
    expect(brandKey({ identity: "deepseek-chat", agentName: "claude code" })).toBe("deepseek");
    expect(brandKey({ identity: "meu-modelo", agentName: "Revisor", source: "codex" })).toBe(
      "codex",
    );
    expect(brandKey({ identity: null, agentName: "   ", source: "" })).toBe("unknown");
  });

  it("has a logo for every key but ruvoline and unknown, 15 drawn in the text colour", () => {
    expect(BRAND_KEYS.filter(hasLogo)).toHaveLength(42);
    expect(Object.keys(LOGOS).sort()).toEqual(BRAND_KEYS.filter(hasLogo).sort());
    expect(hasLogo("ruvoline") || hasLogo("unknown")).toBe(false);
    expect(MONOCHROME.size).toBe(15);
    for (const key of MONOCHROME) expect(hasLogo(key)).toBe(true);
  });

  it.each([
    ["openrouter", "OP"],
    ["x-ai", "XA"],
    ["9router", "9R"],
    ["ção", "ÇÃ"],
    ["@#$ !", "AI"],
    ["", "AI"],
  ])("fallback letters of %j are %s", (name, letters) => {
    expect(fallbackLetters(name)).toBe(letters);
  });
});

function fnvReference(text: string): number {
  let h = 2166136261n;
  for (const ch of text) {
    h ^= BigInt(ch.codePointAt(0)!);
    h = (h * 16777619n) % 2n ** 32n;
  }
  return Number(h);
}

describe("custom agent avatar", () => {
  it.each([
    "",
    "a",
    "custom-agent",
    "revisor",
    "Agente de revisão ção",
    "😀 robô 𝔘𝔫𝔦",
    "日本語のエージェント",
  ])("FNV-1a of %j matches a BigInt reference", (text) => {
    expect(fnv1a32(text)).toBe(fnvReference(text));
  });

  it("keeps the shape across letter case and surrounding blanks; blank names are custom-agent", () => {
    expect(avatarFor("  Revisor ").shape).toBe(avatarFor("revisor").shape);
    expect(avatarFor("REVISÃO 𝔘").shape).toBe(avatarFor("revisão 𝔘").shape);
    expect(avatarFor("   ")).toEqual(avatarFor("custom-agent"));
    const h = fnv1a32("revisor");
    expect(avatarFor("revisor")).toEqual({ shape: AVATAR_SHAPES[h % 18], seed: h / 4294967295 });
  });

  it.each([
    ["running", "working"],
    ["In-Progress", "working"],
    ["streaming", "working"],
    ["task active", "working"],
    ["completed", "sleeping"],
    ["canceled", "sleeping"],
    ["cancelled", "sleeping"],
    ["Failed", "sleeping"],
    ["finished", "sleeping"],
    ["started", "idle"],
    ["inactive", "idle"],
    [null, "idle"],
  ])("state of %j is %s", (status, state) => {
    expect(avatarState(status)).toBe(state);
  });

  it("draws dark features on light bodies and light ones on dark bodies, at luminance 0.13", () => {
    expect(AVATAR_SHAPES.map((s) => s.id)).toHaveLength(18);
    for (const s of AVATAR_SHAPES)
      expect(faceColor(s.color)).toBe(luminance(s.color) >= 0.13 ? FACE_DARK : FACE_LIGHT);
    expect(faceColor("#F4F2FA")).toBe(FACE_DARK);
    expect(faceColor("#1E1A33")).toBe(FACE_LIGHT);
    expect(faceColor("#646464")).toBe(FACE_LIGHT); // luminance ≈ 0.127
    expect(faceColor("#656565")).toBe(FACE_DARK); // luminance ≈ 0.130
    expect(avatarLabel(AVATAR_SHAPES[5]!, "working")).toBe("Ghost bot, working");
  });
});
