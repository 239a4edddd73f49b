import { describe, expect, it, vi } from "vitest";
import {
  FILE_MANAGER_FAILED,
  MessageLinks,
  PATH_NOT_IN_PROJECT,
  isLocalServerLink,
  messageAddresses,
  resolveProjectPath,
  type LinkDeps,
} from "../../src/display/links";

describe("paths from messages against the project folder", () => {
  const cases: [string, string, string | null][] = [
    ["/home/u/app", "src/a.ts", "src/a.ts"],
    ["/home/u/app", "./././src/a.ts", "src/a.ts"],
    ["/home/u/app/", "/home/u/app/src//a.ts", "src/a.ts"],
    ["/home/u/app", "src\\win\\b.ts", "src/win/b.ts"],
    ["/home/u/app", " docs/ ", "docs"],
    // Linux names are case-sensitive: another case is another folder.
    ["/home/u/app", "/home/u/App/src/a.ts", null],
    ["/home/u/app", "/home/u/app-other/a.ts", null],
    ["/home/u/app", "/etc/passwd", null],
    ["/home/u/app", "/home/u/app", null],
    ["/home/u/app", "../secret.txt", null],
    ["/home/u/app", "src/../../x.ts", null],
    ["/home/u/app", "//server/share/a.ts", null],
    ["/home/u/app", "C:a.ts", null],
    ["/home/u/app", "a/" + "b".repeat(2_048), null],
    ["", "src/a.ts", null],
  ];
  it.each(cases)("%s + %s", (root, path, want) => {
    const r = resolveProjectPath(root, path);
    expect(r.inside ? r.relativePath : null).toBe(want);
  });
});

function deps(invoke: LinkDeps["invoke"] = async () => null) {
  const warn = vi.fn();
  const openExternal = vi.fn(async () => {});
  const d: LinkDeps = { invoke: vi.fn(invoke), openExternal, warn };
  return d as LinkDeps & {
    warn: typeof warn;
    invoke: ReturnType<typeof vi.fn>;
    openExternal: typeof openExternal;
  };
}

describe("opening a path or an address from a message", () => {
  it("refuses a path outside the project and opens nothing", async () => {
    for (const folder of ["/p", null]) {
      const d = deps();
      await new MessageLinks(d).openPath("/etc/hosts", folder);
      expect(d.warn).toHaveBeenCalledWith(PATH_NOT_IN_PROJECT);
      expect(d.invoke).not.toHaveBeenCalled();
    }
  });

  it("hands a project path to the files panel while one is attached, else shows it in the file manager", async () => {
    const d = deps();
    const links = new MessageLinks(d);
    const seen: unknown[] = [];
    const detach = links.attachFilesPanel((r) => seen.push(r));
    await links.openPath("src/a.ts", "/p");
    expect(seen).toEqual([{ id: expect.any(Number), relativePath: "src/a.ts", kind: "file" }]);
    expect(d.invoke).not.toHaveBeenCalled();
    detach();
    await links.openPath("/p/src/b.ts", "/p");
    expect(d.invoke).toHaveBeenCalledWith("open_project_location", {
      root: "/p",
      relativePath: "src/b.ts",
    });
    expect(seen).toHaveLength(1);
    expect(d.warn).not.toHaveBeenCalled();
  });

  it("tells a failing file manager or external opener", async () => {
    const d = deps(async () => {
      throw new Error("Command open_project_location not found");
    });
    const links = new MessageLinks(d);
    await links.openPath("src/a.ts", "/p");
    expect(d.warn).toHaveBeenCalledWith(
      FILE_MANAGER_FAILED + "Command open_project_location not found",
    );
    d.openExternal.mockRejectedValueOnce(new Error("bloqueado"));
    await links.openLink("https://x.example/");
    expect(d.warn).toHaveBeenLastCalledWith("bloqueado");
  });
});

describe("addresses listed under a message", () => {
  it("lists distinct linked addresses in order, not those inside code", () => {
    const text = [
      "Veja https://a.example/x). E [docs](https://b.example/d) e https://a.example/x.",
      "`https://code.example/span` e **https://c.example/b**",
      "```",
      "https://block.example/",
      "```",
      "- item https://d.example/?q=1",
      "| col |",
      "| --- |",
      "| https://e.example/t |",
    ].join("\n");
    expect(messageAddresses(text)).toEqual([
      "https://a.example/x",
      "https://b.example/d",
      "https://c.example/b",
      "https://d.example/?q=1",
      "https://e.example/t",
    ]);
  });

  it("lists at most 100", () => {
    const text = Array.from({ length: 150 }, (_, i) => `https://h${i}.example/`).join(" ");
    const list = messageAddresses(text);
    expect(list).toHaveLength(100);
    expect(list[99]).toBe("https://h99.example/");
  });
});

describe("links to a local server open in the preview", () => {
  it.each([
    ["http://127.0.0.1:5173/", true],
    ["http://localhost:3000/x", true],
    ["https://LOCALHOST/", true],
    ["http://127.10.0.1/", true],
    ["http://[::1]:8080/", true],
    ["http://localhost.example.com/", false],
    ["http://128.0.0.1/", false],
    ["http://192.168.0.2:3000/", false],
    ["https://example.com/", false],
    ["ftp://127.0.0.1/", false],
    ["not a url", false],
  ])("%s local: %s", (href, local) => expect(isLocalServerLink(href)).toBe(local));

  it("a local link reaches the preview; other links and a declined preview go outside", async () => {
    const shown: string[] = [];
    let room = true;
    const opened: string[] = [];
    const links = new MessageLinks({
      invoke: async () => undefined,
      openExternal: async (url) => void opened.push(url),
      warn: () => {},
    });
    const stop = links.attachPreview((href) => room && (shown.push(href), true));
    await links.openLink("http://127.0.0.1:4000/");
    await links.openLink("https://example.com/");
    room = false;
    await links.openLink("http://localhost:4000/");
    stop();
    await links.openLink("http://localhost:5000/");
    expect(shown).toEqual(["http://127.0.0.1:4000/"]);
    expect(opened).toEqual([
      "https://example.com/",
      "http://localhost:4000/",
      "http://localhost:5000/",
    ]);
  });
});
