import { describe, expect, it } from "vitest";
import { draftFacts } from "../../src/composer/draft";
import {
  buildMentionIndex,
  effectiveMode,
  insertMention,
  insertSlash,
  mentionQuery,
  mentionSuggestions,
  moveHighlight,
  sendButtonLabel,
  slashSuggestions,
  type ListedEntry,
} from "../../src/composer";

describe("send mode and button", () => {
  const ctx = (streaming: boolean, goalActive: boolean, attachmentCount = 0) => ({
    streaming,
    goalActive,
    attachmentCount,
  });
  it.each([
    ["idle ignores the queue choice", "queue", ctx(false, false), false, "now", "Enviar"],
    ["streaming, queue", "queue", ctx(true, false), false, "queue", "Adicionar à fila"],
    ["streaming, now", "now", ctx(true, false), false, "now", "Enviar agora"],
    ["goal, now sends guidance", "now", ctx(false, true), false, "now", "Enviar orientação"],
    ["attachments force now", "queue", ctx(true, false, 1), false, "now", "Enviar agora"],
    ["a failed text being resent", "now", ctx(false, false), true, "now", "Reenviar"],
  ] as const)("%s", (_n, chosen, c, retrying, mode, label) => {
    expect(effectiveMode(chosen, c)).toBe(mode);
    expect(sendButtonLabel(effectiveMode(chosen, c), c, retrying)).toBe(label);
  });
});

describe("slash shortcuts", () => {
  it.each([
    ["/", 6],
    ["texto\n/GO", 6],
    ["/goal s", 0],
    ["/goal start ", 0],
    ["a /goal", 0],
    ["/x", 0],
  ])("%j offers %i", (before, n) => {
    expect(slashSuggestions(before)).toHaveLength(n);
  });

  it("inserts on the current line, ending with one blank, and moves the highlight around", () => {
    // The cursor lands after the blank: what is typed next is the command's argument.
    expect(insertSlash("oi\n/go resto", 6, "/goal status")).toEqual({
      text: "oi\n/goal status resto",
      cursor: 16,
    });
    expect(insertSlash("/goal st", 8, "/goal start")).toEqual({
      text: "/goal start ",
      cursor: 12,
    });
    expect(insertSlash("/goal stxyz", 8, "/goal start")).toEqual({
      text: "/goal start xyz",
      cursor: 12,
    });
    expect([moveHighlight(5, 6, "ArrowDown"), moveHighlight(0, 6, "ArrowUp")]).toEqual([0, 5]);
  });
});

describe("the draft's facts at the caret", () => {
  const facts = (text: string, cursor = text.length) =>
    draftFacts({ text, cursor, failedText: null, gate: null });
  // The menus read the text before the caret only where the caret's word may open one.
  it.each([
    ["/", true],
    ["texto\n/go", true],
    ["a /goal", false],
    ["/goal s", false],
    ["veja @src/ma", true],
    ["@", true],
    ["mail@host", true],
    ["@src ", false],
    ["olá mundo", false],
    ["", false],
    ["linha\r/go", false],
    ["a\u00a0@b", true],
    ["/go\u3000x", false],
    ["\t/go", false],
    ["a\t@b", true],
  ])("%j", (text, menu) => {
    const before = facts(text).menuBefore;
    expect(before !== null).toBe(menu);
    // Never null where a menu would open.
    if (slashSuggestions(text).length || mentionQuery(text)) expect(before).toBe(text);
  });

  it("reads the text before the caret, not after it", () => {
    expect(facts("/goal", 0).menuBefore).toBeNull();
    expect(facts("ver @rea e mais", 8).menuBefore).toBe("ver @rea");
    expect(facts("ver @rea e mais", 99).menuBefore).toBeNull();
    expect(facts("  ")).toMatchObject({ empty: false, blank: true });
  });
});

describe("file mentions", () => {
  it.each([
    ["@", ""],
    ["veja @src/ma", "src/ma"],
    ["linha\n@READ", "READ"],
    ["mail@host", null],
    ["@a@b", null],
    ["@src ", null],
  ])("query of %j", (before, query) => {
    expect(mentionQuery(before)?.query ?? null).toBe(query);
  });

  it("ranks prefix matches first, caps at 8 and inserts the path", () => {
    const files = [
      "docs/readme.md",
      "README.md",
      "src/read.ts",
      ...Array.from({ length: 10 }, (_, i) => `z/readme${i}.txt`),
    ];
    const s = mentionSuggestions(files, "read");
    expect(s.slice(0, 1)).toEqual(["README.md"]);
    expect(s).toHaveLength(8);
    expect(s.slice(1, 3)).toEqual(["docs/readme.md", "src/read.ts"]);
    expect(insertMention("ver @rea e", 8, "README.md")).toEqual({
      text: "ver @README.md  e",
      cursor: 15,
    });
  });

  // A fake project tree: `dirs` folders per level under every folder, `perDir` text files in each.
  function tree(dirs: number, perDir: number, depthLimit = 20) {
    const calls: string[] = [];
    let inFlight = 0;
    let maxInFlight = 0;
    const list = async (rel: string): Promise<ListedEntry[]> => {
      calls.push(rel);
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      await Promise.resolve();
      inFlight--;
      const depth = rel ? rel.split("/").length : 0;
      const join = (n: string) => (rel ? `${rel}/${n}` : n);
      const out: ListedEntry[] = [];
      if (depth < depthLimit)
        for (let i = 0; i < dirs; i++)
          out.push({ name: `d${i}`, relative_path: join(`d${i}`), kind: "directory" });
      for (let i = 0; i < perDir; i++)
        out.push({
          name: `f${i}.md`,
          relative_path: join(`f${i}.md`),
          kind: i % 2 ? "markdown" : "text",
        });
      out.push({ name: "x.png", relative_path: join("x.png"), kind: "image" });
      return out;
    };
    return { list, calls, maxInFlight: () => maxInFlight };
  }

  it("indexes a small project fully, breadth-first, text and Markdown only", async () => {
    const t = tree(2, 2, 2);
    const idx = await buildMentionIndex(t.list);
    expect(idx.partial).toBe(false);
    expect(idx.files).toHaveLength(7 * 2);
    expect(idx.files.slice(0, 4)).toEqual(["f0.md", "f1.md", "d0/f0.md", "d0/f1.md"]);
    expect(t.calls).toEqual(["", "d0", "d1", "d0/d0", "d0/d1", "d1/d0", "d1/d1"]);
  });

  it.each([
    ["120 folders", tree(3, 1), (calls: number, files: number) => calls === 120 && files === 120],
    ["4,000 files", tree(2, 500), (_c: number, files: number) => files === 4000],
    ["depth 8", tree(1, 1), (calls: number) => calls === 9],
  ])("marks the index partial at %s, five folders at a time", async (_n, t, check) => {
    const idx = await buildMentionIndex(t.list);
    expect(idx.partial).toBe(true);
    expect(check(t.calls.length, idx.files.length)).toBe(true);
    expect(t.maxInFlight()).toBeLessThanOrEqual(5);
  });
});
