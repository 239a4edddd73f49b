import { describe, expect, test } from "vitest";
import {
  ancestorFolders,
  clampDraggedWidth,
  coversPath,
  dropFolders,
  flattenTree,
  kindLabel,
  mediaKindOf,
  mimeTypeOf,
  sizeText,
  steppedWidth,
  utf8Length,
  withEntrySize,
} from "../../src/files/model";
import type { ProjectFileEntry } from "../../src/files/records";

describe("MIME types of object URLs", () => {
  test.each([
    ["foto.PNG", "image/png"],
    ["a.b.jpg", "image/jpeg"],
    ["x.jpeg", "image/jpeg"],
    ["favicon.ico", "image/x-icon"],
    ["logo.svg", "image/svg+xml"],
    ["i.avif", "image/avif"],
    ["s.mp3", "audio/mpeg"],
    ["s.m4a", "audio/mp4"],
    ["s.aac", "audio/aac"],
    ["s.wav", "audio/wav"],
    ["s.oga", "audio/ogg"],
    ["s.OGG", "audio/ogg"],
    ["s.flac", "audio/flac"],
    ["v.mp4", "video/mp4"],
    ["v.m4v", "video/mp4"],
    ["v.mov", "video/quicktime"],
    ["v.webm", "video/webm"],
    ["v.ogv", "video/ogg"],
    ["page.html", "application/octet-stream"],
    ["Makefile", "application/octet-stream"],
    ["x.constructor", "application/octet-stream"],
    ["png", "application/octet-stream"],
  ])("%s → %s", (name, mime) => {
    expect(mimeTypeOf(name)).toBe(mime);
  });

  test("the player follows the type", () => {
    expect(
      ["image/png", "audio/ogg", "video/webm", "application/octet-stream"].map(mediaKindOf),
    ).toEqual(["image", "audio", "video", null]);
  });
});

describe("size texts", () => {
  test.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [5_347_738, "5.1 MB"],
  ])("%d → %s", (bytes, shown) => {
    expect(sizeText(bytes)).toBe(shown);
  });

  test("kinds read in Portuguese, a kind the page does not know as an unknown format", () => {
    expect(["archive", "unknown", "pdf", "video"].map(kindLabel)).toEqual([
      "arquivo compactado",
      "formato desconhecido",
      "PDF",
      "formato desconhecido",
    ]);
  });

  test("a save's size is the UTF-8 byte length", () => {
    expect(utf8Length("ação 🙂")).toBe(11);
  });
});

const entry = (
  relative_path: string,
  kind: ProjectFileEntry["kind"] = "text",
): ProjectFileEntry => ({
  name: relative_path.slice(relative_path.lastIndexOf("/") + 1),
  relative_path,
  kind,
  size: kind === "directory" ? null : 10,
});

describe("tree", () => {
  const listings = new Map<string, ProjectFileEntry[]>([
    ["", [entry("src", "directory"), entry("srcx", "directory"), entry("a.md", "markdown")]],
    ["src", [entry("src/lib", "directory"), entry("src/main.ts")]],
    ["src/lib", [entry("src/lib/x.ts")]],
    ["srcx", [entry("srcx/y.ts")]],
  ]);

  test("expanded folders are followed by their rows, one level deeper; a folder still listing shows loading", () => {
    const rows = flattenTree(listings, new Set(["src", "src/lib", "srcx/none"]), null);
    expect(rows.map((r) => [r.entry.relative_path, r.depth, r.expanded])).toEqual([
      ["src", 0, true],
      ["src/lib", 1, true],
      ["src/lib/x.ts", 2, false],
      ["src/main.ts", 1, false],
      ["srcx", 0, false],
      ["a.md", 0, false],
    ]);
    const pending = new Map(listings);
    pending.delete("srcx");
    expect(
      flattenTree(pending, new Set(["srcx"]), "srcx").find((r) => r.entry.relative_path === "srcx")
        ?.loading,
    ).toBe(true);
  });

  test("a failed folder goes with its descendants, not with a sibling sharing its prefix", () => {
    expect([...dropFolders(listings, ["src"]).keys()]).toEqual(["", "srcx"]);
  });

  test("paths an entry covers are compared by whole segments", () => {
    expect(coversPath("src", "src/lib/x.ts")).toBe(true);
    expect(coversPath("src/main.ts", "src/main.ts")).toBe(true);
    expect(coversPath("src", "srcx/y.ts")).toBe(false);
    expect(ancestorFolders("a/b/c.txt")).toEqual(["a", "a/b"]);
    expect(ancestorFolders("c.txt")).toEqual([]);
  });

  test("a save's size reaches the tree entry", () => {
    expect(withEntrySize(listings, "src/main.ts", 99).get("src")?.[1].size).toBe(99);
  });

  test("the divider's limits", () => {
    expect([
      clampDraggedWidth(100, 1000),
      clampDraggedWidth(900, 1000),
      clampDraggedWidth(300, 400),
    ]).toEqual([150, 748, 200]);
    expect([steppedWidth(160, -1), steppedWidth(890, 1), steppedWidth(230, 1)]).toEqual([
      150, 900, 250,
    ]);
  });
});
