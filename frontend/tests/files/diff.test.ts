import { describe, expect, test } from "vitest";
import {
  BLOCK_NOTE,
  diffLines,
  diffRows,
  foldText,
  splitLines,
  type DiffRow,
} from "../../src/files/diff";

const numbered = (n: number, tag = "linha") =>
  Array.from({ length: n }, (_, i) => `${tag} ${i + 1}`);
const text = (lines: string[]) => `${lines.join("\n")}\n`;
// A compact picture of the rows: "=text", "-text", "+text" or "~count".
const picture = (rows: DiffRow[]) =>
  rows.map((r) =>
    r.kind === "fold"
      ? `~${r.count}`
      : `${{ same: "=", added: "+", removed: "-" }[r.line.kind]}${r.line.text}`,
  );

describe("line diff", () => {
  test.each([
    ["CRLF against LF", "a\r\nb\r\n", "a\nb\n"],
    ["a trailing newline against none", "a\nb\n", "a\nb"],
    ["a lone carriage return is kept apart from its line only at the end", "a\rb\n", "a\rb\r\n"],
  ])("%s: no change", (_, saved, edited) => {
    expect(diffLines(saved, edited).lines.every((l) => l.kind === "same")).toBe(true);
  });

  test("splitting keeps inner empty lines and drops only the one after the final newline", () => {
    expect(splitLines("a\n\nb\n")).toEqual(["a", "", "b"]);
    expect(splitLines("a\n\n")).toEqual(["a", ""]);
    expect(splitLines("")).toEqual([]);
  });

  test("a replaced, an inserted and an appended line, with both numberings", () => {
    const { lines, block } = diffLines("a\nb\nc\nd\n", "a\nx\nc\nd\ne\n");
    expect(block).toBe(false);
    expect(lines.map((l) => [l.kind, l.text, l.oldNumber, l.newNumber])).toEqual([
      ["same", "a", 1, 1],
      ["removed", "b", 2, null],
      ["added", "x", null, 2],
      ["same", "c", 3, 3],
      ["same", "d", 4, 4],
      ["added", "e", null, 5],
    ]);
  });

  test("the walk keeps the longest common lines inside a changed middle", () => {
    const { lines } = diffLines(
      text(["p", "1", "2", "3", "4", "s"]),
      text(["p", "2", "9", "4", "1", "s"]),
    );
    expect(lines.filter((l) => l.kind === "same").map((l) => l.text)).toEqual(["p", "2", "4", "s"]);
    expect(lines.filter((l) => l.kind === "removed").map((l) => l.text)).toEqual(["1", "3"]);
    expect(lines.filter((l) => l.kind === "added").map((l) => l.text)).toEqual(["9", "1"]);
  });

  test("one changed line in 4,000 shows with three lines of context and the rest folded", () => {
    const saved = numbered(4000);
    const edited = [...saved];
    edited[1999] = "mudou";
    const rows = diffRows(diffLines(text(saved), text(edited)).lines);
    expect(picture(rows)).toEqual([
      "~1996",
      "=linha 1997",
      "=linha 1998",
      "=linha 1999",
      "-linha 2000",
      "+mudou",
      "=linha 2001",
      "=linha 2002",
      "=linha 2003",
      "~1997",
    ]);
  });

  test("two changed middles of 1,500 lines show as one block with its note", () => {
    const saved = ["início", ...numbered(1500, "velha"), "fim"];
    const edited = ["início", ...numbered(1500, "nova"), "fim"];
    const { lines, block } = diffLines(text(saved), text(edited));
    expect(block).toBe(true);
    expect(BLOCK_NOTE).toBe(
      "Arquivo extenso: o trecho alterado é exibido em bloco para manter a interface responsiva.",
    );
    expect(lines.map((l) => l.kind)).toEqual([
      "same",
      ...Array(1500).fill("removed"),
      ...Array(1500).fill("added"),
      "same",
    ]);
    expect(lines.at(-1)).toMatchObject({ oldNumber: 1502, newNumber: 1502 });
  });

  test("the table's limit: 1,414 × 1,414 changed lines are still diffed line by line", () => {
    const saved = numbered(1414, "a");
    const edited = saved.map((l, i) => (i % 2 ? l : `b ${i}`));
    const { lines, block } = diffLines(text(saved), text(edited));
    expect(block).toBe(false);
    expect(lines.filter((l) => l.kind === "same")).toHaveLength(707);
  });

  test("folds of one and of many lines, and a change at each edge", () => {
    const saved = numbered(10);
    const edited = [...saved];
    edited[4] = "x";
    expect(picture(diffRows(diffLines(text(saved), text(edited)).lines))).toEqual([
      "~1",
      "=linha 2",
      "=linha 3",
      "=linha 4",
      "-linha 5",
      "+x",
      "=linha 6",
      "=linha 7",
      "=linha 8",
      "~2",
    ]);
    expect(picture(diffRows(diffLines("a\n", "b\n").lines))).toEqual(["-a", "+b"]);
    expect(foldText(1)).toBe("1 linha inalterada oculta");
    expect(foldText(2)).toBe("2 linhas inalteradas ocultas");
  });
});
