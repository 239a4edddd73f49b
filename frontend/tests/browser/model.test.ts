import { describe, expect, test } from "vitest";
import { localDocumentKind, readPageState, scaleClick } from "../../src/browser/model";
import * as T from "../../src/browser/texts";

const MiB = 1024 * 1024;

describe("page state", () => {
  test.each([
    ["width 0 and missing height fall back to 1280×800", { width: 0 }, 1280, 800],
    ["given sizes are kept", { width: 1000, height: 500 }, 1000, 500],
    ["NaN falls back", { width: NaN, height: -3 }, 1280, 800],
  ])("%s", (_n, answer, width, height) =>
    expect(readPageState({ running: true, ...answer })).toMatchObject({ width, height }),
  );

  test.each([
    ["/9j/4AAQSkZJRg==", "data:image/jpeg;base64,/9j/4AAQSkZJRg=="],
    ["not base64!", null],
    ["abc", null],
    ["", null],
    ['"><script>', null],
  ])("screenshot %j", (shot, src) =>
    expect(readPageState({ screenshot: shot }).screenshot).toBe(src),
  );

  test("MCP entry fields are read only when well formed", () => {
    expect(readPageState({ mcpCommand: "/n", mcpArgs: ["a", "b"] })).toMatchObject({
      mcpCommand: "/n",
      mcpArgs: ["a", "b"],
    });
    expect(readPageState({ mcpCommand: "", mcpArgs: ["a", 1] })).toMatchObject({
      mcpCommand: null,
      mcpArgs: null,
    });
  });
});

describe("click scaling", () => {
  const page = { width: 1280, height: 800 };
  test.each([
    [
      { x: 320, y: 200 },
      { width: 640, height: 400 },
      { x: 640, y: 400 },
    ],
    [
      { x: 100, y: 50 },
      { width: 1280, height: 800 },
      { x: 100, y: 50 },
    ],
    [
      { x: 333, y: 111 },
      { width: 333, height: 208 },
      { x: 1279, y: 427 },
    ],
    [
      { x: -4, y: 9999 },
      { width: 640, height: 400 },
      { x: 0, y: 799 },
    ],
  ])("%j on %j", (point, drawn, at) => expect(scaleClick(point, drawn, page)).toEqual(at));
  test("an image with no drawn size sends nothing", () =>
    expect(scaleClick({ x: 1, y: 1 }, { width: 0, height: 0 }, page)).toBeNull());
});

describe("local documents", () => {
  test.each([
    ["a.pdf", 50 * MiB, { ok: true, kind: "pdf" }],
    ["A.PDF", 51 * MiB, { ok: false, error: T.PDF_TOO_LARGE }],
    ["notes.md", 10 * MiB, { ok: true, kind: "markdown" }],
    ["notes.markdown", 1, { ok: true, kind: "markdown" }],
    ["big.txt", 11 * MiB, { ok: false, error: T.TEXT_TOO_LARGE }],
    ["report.docx", 1, { ok: false, error: T.DOCUMENT_TYPE }],
    ["pdf", 1, { ok: false, error: T.DOCUMENT_TYPE }],
  ])("%s of %d bytes", (name, size, expected) =>
    expect(localDocumentKind(name, size)).toEqual(expected),
  );
});
