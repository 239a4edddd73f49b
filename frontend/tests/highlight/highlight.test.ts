// @module-tag heavy
import { describe, expect, it } from "vitest";
import { highlightCode } from "../../src/highlight/codeHighlight";
import { DETECTABLE_LANGUAGES, KNOWN_LANGUAGES, resolveLanguage } from "../../src/highlight";

describe("highlighter rules", () => {
  it.each([
    ["sh", "bash"],
    ["Shell", "bash"],
    [" zsh ", "bash"],
    ["fish", "bash"],
    ["js", "javascript"],
    ["jsx", "javascript"],
    ["mjs", "javascript"],
    ["cjs", "javascript"],
    ["ts", "typescript"],
    ["TSX", "typescript"],
    ["ps1", "powershell"],
    ["ps", "powershell"],
    ["cs", "csharp"],
    ["h", "c"],
    ["hpp", "cpp"],
    ["html", "xml"],
    ["svg", "xml"],
    ["md", "markdown"],
    ["yml", "yaml"],
    ["toml", "ini"],
    ["env", "ini"],
    ["text", "plaintext"],
    ["txt", "plaintext"],
    ["rust", "rust"],
  ])("alias %s → %s", (name, key) => {
    expect(resolveLanguage(name)).toBe(key);
  });

  it("knows 19 languages and detects among all but diff, ini and markdown", () => {
    expect(KNOWN_LANGUAGES).toHaveLength(19);
    expect(DETECTABLE_LANGUAGES).toHaveLength(16);
    expect(DETECTABLE_LANGUAGES).not.toContain("diff");
  });

  it.each<[string, string, string | null, string, boolean]>([
    ["given alias highlights", "const x = 1;", "ts", "ts", true],
    ["plaintext never highlights", "const x = 1;", "txt", "txt", false],
    ["unknown language shows plain with its name", "main = print 1", "haskell", "haskell", false],
    ["illegal input still highlights", '}}} def ((( "', "python", "python", true],
    ["too long to highlight", "x".repeat(20_001), "js", "js", false],
    [
      "detected with enough relevance",
      'package main\n\nimport "fmt"\n\nfunc main() {\n\tfmt.Println("oi")\n}\n',
      null,
      "go",
      true,
    ],
    ["low relevance is not used", "hello", null, "código", false],
    ["too long to detect", "def f():\n  return 1\n".repeat(300), null, "código", false],
  ])("%s", (_name, code, lang, label, highlighted) => {
    const r = highlightCode(code, lang);
    expect(r.label).toBe(label);
    expect(r.html !== null).toBe(highlighted);
    if (r.html) expect(r.html).not.toMatch(/<(?!\/?span[ >])/);
  });
});
