import { describe, expect, it } from "vitest";
import { codeSpanPath, parseBlocks, parseBlocksFrom, parseInline } from "../../src/markdown";
import { REPLIES } from "./replies";

describe("blocks", () => {
  it("reads each block kind line by line", () => {
    const text = [
      "## Título",
      "linha um",
      "linha dois",
      "",
      "- a",
      "* b",
      "1. um",
      "2) dois",
      "> citado",
      "> mais",
      "```ts",
      "const x = 1;",
      "",
      "```",
      "| A | B |",
      "|:---|---:|",
      "| 1 | 2 |",
      "fim",
    ].join("\n");
    expect(parseBlocks(text)).toEqual([
      { kind: "heading", level: 2, text: "Título" },
      { kind: "paragraph", lines: ["linha um", "linha dois"] },
      { kind: "list", ordered: false, items: ["a", "b"] },
      { kind: "list", ordered: true, items: ["um", "dois"] },
      { kind: "quote", lines: ["citado", "mais"] },
      { kind: "code", lang: "ts", code: "const x = 1;\n" },
      { kind: "table", header: ["A", "B"], align: ["left", "right"], rows: [["1", "2"]] },
      { kind: "paragraph", lines: ["fim"] },
    ]);
  });

  it.each([
    ["unclosed fence runs to the end", "```\na\nb", [{ kind: "code", lang: "", code: "a\nb" }]],
    [
      "pipe without a rule is a paragraph",
      "a | b\nc",
      [{ kind: "paragraph", lines: ["a | b", "c"] }],
    ],
    ["rule needs three dashes", "a | b\n--|--", [{ kind: "paragraph", lines: ["a | b", "--|--"] }]],
    ["seven hashes are text", "####### x", [{ kind: "paragraph", lines: ["####### x"] }]],
    ["hash without blank is text", "#tag", [{ kind: "paragraph", lines: ["#tag"] }]],
  ])("%s", (_name, text, blocks) => {
    expect(parseBlocks(text)).toEqual(blocks);
  });
});

describe("a growing text", () => {
  it.each(REPLIES)("parses %s piece by piece as the whole text", (_name, reply) => {
    for (const step of [1, 2, 5, 13, 40]) {
      let parsed = parseBlocksFrom(null, "");
      for (let end = step; end < reply.length + step; end += step) {
        const text = reply.slice(0, end);
        parsed = parseBlocksFrom(parsed, text);
        const whole = parseBlocksFrom(null, text);
        expect(parsed.blocks, `${step}: ${JSON.stringify(text)}`).toEqual(whole.blocks);
        expect(parsed.starts).toEqual(whole.starts);
      }
    }
  });

  it("keeps the blocks that appended text cannot change, and starts over on another text", () => {
    const head = "# A\n\npara\n\n- x\n- y\n\n```ts\nlet a;\n```\n\n";
    const a = parseBlocksFrom(null, head + "fim");
    const b = parseBlocksFrom(a, head + "fim e mais\n\noutro");
    expect(b.blocks.slice(0, 3).every((x, i) => x === a.blocks[i])).toBe(true);
    const c = parseBlocksFrom(b, "# B\n\npara");
    expect(c.blocks[0]).toEqual({ kind: "heading", level: 1, text: "B" });
  });
});

describe("inline", () => {
  it.each([
    [
      "code span",
      "use `npm test` now",
      [
        { kind: "text", text: "use " },
        { kind: "code", text: "npm test", path: null },
        { kind: "text", text: " now" },
      ],
    ],
    [
      "bold, strike, italic",
      "**b** ~~s~~ *i*",
      [
        { kind: "strong", children: [{ kind: "text", text: "b" }] },
        { kind: "text", text: " " },
        { kind: "strike", children: [{ kind: "text", text: "s" }] },
        { kind: "text", text: " " },
        { kind: "em", children: [{ kind: "text", text: "i" }] },
      ],
    ],
    [
      "labelled link",
      "[site](https://a.example/x)",
      [{ kind: "link", href: "https://a.example/x", children: [{ kind: "text", text: "site" }] }],
    ],
    [
      "javascript link stays text",
      "[x](javascript:alert(1))",
      [{ kind: "text", text: "[x](javascript:alert(1))" }],
    ],
    [
      "bare address leaves trailing punctuation",
      "veja https://a.example/p?q=1).",
      [
        { kind: "text", text: "veja " },
        {
          kind: "link",
          href: "https://a.example/p?q=1",
          children: [{ kind: "text", text: "https://a.example/p?q=1" }],
        },
        { kind: "text", text: ")." },
      ],
    ],
    ["lone asterisks are text", "2 * 3 * 4", [{ kind: "text", text: "2 * 3 * 4" }]],
  ])("%s", (_name, text, nodes) => {
    expect(parseInline(text)).toEqual(nodes);
  });

  it.each([
    ["src/app.ts", "src/app.ts"],
    ["README.md#L10-L20", "README.md"],
    ["src/main.cpp:42:7", "src/main.cpp"],
    ["docs/", "docs/"],
    ["package.json", "package.json"],
    ["https://a.example/x.js", null],
    ["--force", null],
    ["1.2.3", null],
    ["v10.4", null],
    ["a|b.ts", null],
    ["*.ts", null],
    ["npm test", null],
    [".ts", null],
  ])("code span %s reads as path %s", (span, path) => {
    expect(codeSpanPath(span)).toBe(path);
  });
});
