import { describe, expect, test } from "vitest";
import { FilesController, isDirty, activeTab } from "../../src/files/controller";
import type { ProjectFileEntry } from "../../src/files/records";
import * as T from "../../src/files/texts";

interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve(v: unknown): void;
  reject(e: Error): void;
}

// A scripted back end (every command waits for the test's answer) and counted object URLs.
function harness() {
  const calls: Call[] = [];
  const made: string[] = [];
  const revoked: string[] = [];
  const types = new Map<string, string>();
  const timers: { fn: () => void; ms: number }[] = [];
  const c = new FilesController({
    invoke: (command, args) =>
      new Promise((resolve, reject) => calls.push({ command, args, resolve, reject })),
    createObjectURL: (blob) => {
      const url = `blob:${made.length}`;
      made.push(url);
      types.set(url, blob.type);
      return url;
    },
    revokeObjectURL: (url) => void revoked.push(url),
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => {},
  });
  const pending = (command: string) => calls.filter((x) => x.command === command);
  const last = (command: string) => pending(command).at(-1)!;
  return { c, calls, made, revoked, types, timers, last, pending };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const dir = (p: string): ProjectFileEntry => ({
  name: p.split("/").pop()!,
  relative_path: p,
  kind: "directory",
});
const file = (p: string, size = 3): ProjectFileEntry => ({
  name: p.split("/").pop()!,
  relative_path: p,
  kind: "text",
  size,
});
const listing = (entries: ProjectFileEntry[]) => ({ path: "", entries, truncated: false });
const textPreview = (p: string, text: string) => ({
  name: p.split("/").pop()!,
  relative_path: p,
  kind: "text",
  size: text.length,
  text,
});

async function withRoot(h: ReturnType<typeof harness>, entries: ProjectFileEntry[]) {
  h.c.setRoot("/p");
  h.last("list_project_files").resolve(listing(entries));
  await settle();
}

async function openText(h: ReturnType<typeof harness>, path: string, text: string) {
  const done = h.c.openFile(path);
  h.last("read_project_file").resolve(textPreview(path, text));
  await done;
}

describe("files controller", () => {
  test("answers started before a project change are dropped", async () => {
    const h = harness();
    h.c.setRoot("/a");
    h.c.setRoot("/b");
    h.calls[0].resolve(listing([file("old.txt")]));
    await settle();
    expect(h.c.state.get().listings.size).toBe(0);
    h.calls[1].resolve(listing([file("new.txt")]));
    await settle();
    expect(
      h.c.state
        .get()
        .listings.get("")
        ?.map((e) => e.name),
    ).toEqual(["new.txt"]);
    expect(h.calls.map((x) => x.args.root)).toEqual(["/a", "/b"]);
  });

  test("a refresh lists the root and every expanded folder; one that fails goes with its descendants and the notice", async () => {
    const h = harness();
    await withRoot(h, [dir("a"), dir("b")]);
    void h.c.toggleFolder("a");
    h.last("list_project_files").resolve(listing([dir("a/deep")]));
    await settle();
    void h.c.toggleFolder("a/deep");
    h.last("list_project_files").resolve(listing([file("a/deep/x")]));
    await settle();
    void h.c.toggleFolder("b");
    h.last("list_project_files").resolve(listing([file("b/y")]));
    await settle();

    const done = h.c.refresh();
    const asked = h.calls.slice(-4);
    expect(asked.map((x) => x.args.relativePath ?? "")).toEqual(["", "a", "a/deep", "b"]);
    asked[0].resolve(listing([dir("b")]));
    asked[1].reject(new Error("O caminho solicitado não é uma pasta."));
    asked[2].reject(new Error("O arquivo ou pasta não existe mais."));
    asked[3].resolve(listing([file("b/y"), file("b/z")]));
    await done;
    const s = h.c.state.get();
    expect([...s.expanded]).toEqual(["b"]);
    expect([...s.listings.keys()].sort()).toEqual(["", "b"]);
    expect(s.notice).toBe(T.FOLDER_GONE);
  });

  test("a failed open leaves an unknown tab with the text; binary previews get typed URLs, released on close and project change", async () => {
    const h = harness();
    await withRoot(h, [
      file("bad.bin"),
      file("logo.svg"),
      file("a.html"),
      file("s.ogg"),
      file("d.pdf"),
    ]);
    let done = h.c.openFile("bad.bin");
    h.last("read_project_file").reject(new Error("Não foi possível ler o arquivo: negado"));
    await done;
    expect(activeTab(h.c.state.get())?.preview).toMatchObject({
      kind: "unknown",
      relative_path: "bad.bin",
    });
    expect(h.c.state.get().error).toBe(
      `Não foi possível ler o arquivo: negado${T.OPEN_FAILED_SUFFIX}`,
    );

    for (const [name, kind] of [
      ["logo.svg", "image"],
      ["a.html", "unknown"],
      ["s.ogg", "unknown"],
      ["d.pdf", "pdf"],
    ]) {
      done = h.c.openFile(name);
      h.last("read_project_file").resolve({
        name,
        relative_path: name,
        kind,
        size: 3,
        content_base64: "PHN2Zy8+",
      });
      await done;
    }
    const tabs = h.c.state.get().tabs;
    const byName = (n: string) => tabs.find((t) => t.preview.name === n)!;
    expect(h.types.get(byName("logo.svg").url!)).toBe("image/svg+xml");
    expect(byName("logo.svg").downloadUrl).toBeNull();
    expect(h.types.get(byName("a.html").url!)).toBe("application/octet-stream");
    expect(byName("a.html").downloadUrl).toBe(byName("a.html").url);
    expect(h.types.get(byName("s.ogg").url!)).toBe("audio/ogg");
    expect(byName("d.pdf").url).toBeNull();
    expect(h.made).toHaveLength(3);

    await h.c.closeTab("logo.svg");
    expect(h.revoked).toEqual([byName("logo.svg").url]);
    h.c.setRoot("/other");
    expect(h.revoked.sort()).toEqual([...h.made].sort());
    expect(h.c.state.get().tabs).toEqual([]);
  });

  test("a save sends the buffer, updates the tab's and the tree's size in UTF-8 bytes and leaves editing; a failure keeps editing", async () => {
    const h = harness();
    await withRoot(h, [file("n.md")]);
    await openText(h, "n.md", "a\n");
    h.c.startEditing();
    h.c.setBuffer("ação\n");
    expect(isDirty(h.c.state.get())).toBe(true);
    expect(h.c.unsavedFileName()).toBe("n.md");

    let saved = h.c.save();
    h.last("write_project_file").reject(
      new Error("Não foi possível salvar o arquivo: disco cheio"),
    );
    expect(await saved).toBe(false);
    expect(h.c.state.get()).toMatchObject({
      editing: true,
      buffer: "ação\n",
      error: "Não foi possível salvar o arquivo: disco cheio",
    });

    saved = h.c.save();
    expect(h.last("write_project_file").args).toEqual({
      root: "/p",
      relativePath: "n.md",
      text: "ação\n",
    });
    h.last("write_project_file").resolve(null);
    expect(await saved).toBe(true);
    const s = h.c.state.get();
    expect(s.editing).toBe(false);
    expect(activeTab(s)?.preview).toMatchObject({ text: "ação\n", size: 7 });
    expect(s.listings.get("")?.[0].size).toBe(7);
    expect(h.c.unsavedFileName()).toBeNull();
  });

  test("the guard: cancel stays, a failed save-and-continue stays, discard goes on", async () => {
    const h = harness();
    await withRoot(h, [file("a.txt"), file("b.txt")]);
    await openText(h, "a.txt", "1");
    h.c.startEditing();
    h.c.setBuffer("2");

    await h.c.openFile("b.txt");
    expect(h.c.state.get().guard).toEqual({ name: "a.txt", saving: false });
    h.c.guardCancel();
    expect(h.pending("read_project_file")).toHaveLength(1);
    expect(h.c.state.get()).toMatchObject({ guard: null, active: "a.txt", buffer: "2" });

    await h.c.closeTab("a.txt");
    const saving = h.c.guardSave();
    h.last("write_project_file").reject(new Error("falhou"));
    await saving;
    expect(h.c.state.get()).toMatchObject({
      guard: { saving: false },
      active: "a.txt",
      editing: true,
    });
    expect(h.c.state.get().tabs).toHaveLength(1);

    h.c.guardDiscard();
    expect(h.c.state.get()).toMatchObject({ guard: null, active: null, tabs: [] });
  });

  test("save and continue goes on after a successful save", async () => {
    const h = harness();
    await withRoot(h, [file("a.txt"), file("b.txt")]);
    await openText(h, "a.txt", "1");
    h.c.startEditing();
    h.c.setBuffer("2");
    await h.c.openFile("b.txt");
    const saving = h.c.guardSave();
    h.last("write_project_file").resolve(null);
    await saving;
    expect(h.pending("read_project_file")).toHaveLength(2);
    h.last("read_project_file").resolve(textPreview("b.txt", "b"));
    await settle();
    expect(h.c.state.get()).toMatchObject({ guard: null, active: "b.txt" });
    expect(h.c.state.get().tabs.map((t) => t.preview.text)).toEqual(["2", "b"]);
  });

  test("rename and delete are refused over the dirty file or a folder holding it; afterwards covered tabs close and the tree refreshes", async () => {
    const h = harness();
    await withRoot(h, [dir("src"), dir("srcx"), file("z.txt")]);
    await openText(h, "src/m.ts", "x");
    await openText(h, "srcx/k.ts", "k");
    await h.c.activateTab("src/m.ts");
    h.c.startEditing();
    h.c.setBuffer("y");
    expect(await h.c.rename("src", "lib")).toBe(T.RENAME_DIRTY);
    expect(await h.c.remove("src/m.ts", false)).toBe(T.DELETE_DIRTY);
    expect(
      h.pending("rename_project_entry").length + h.pending("delete_project_entry").length,
    ).toBe(0);
    expect(await h.c.rename("z.txt", "  z.txt ")).toBeNull();
    expect(h.pending("rename_project_entry")).toHaveLength(0);

    h.c.cancelEditing();
    const removing = h.c.remove("src", true);
    expect(h.last("delete_project_entry").args).toEqual({
      root: "/p",
      relativePath: "src",
      recursive: true,
    });
    h.last("delete_project_entry").resolve(null);
    await settle();
    h.last("list_project_files").resolve(listing([dir("srcx"), file("z.txt")]));
    expect(await removing).toBeNull();
    expect(h.c.state.get().tabs.map((t) => t.preview.relative_path)).toEqual(["srcx/k.ts"]);
    expect(h.c.state.get().active).toBe("srcx/k.ts");

    const renaming = h.c.rename("z.txt", "w.txt");
    h.last("rename_project_entry").reject(new Error("Já existe uma entrada com esse nome."));
    expect(await renaming).toBe("Já existe uma entrada com esse nome.");
  });

  test("a request from a message lists and expands every ancestor, then opens the file or highlights the folder", async () => {
    const h = harness();
    await withRoot(h, [dir("a")]);
    const done = h.c.handleRequest({ id: 1, relativePath: "a/b/c.txt", kind: "file" });
    h.last("list_project_files").resolve(listing([dir("a/b")]));
    await settle();
    h.last("list_project_files").resolve(listing([file("a/b/c.txt")]));
    await settle();
    h.last("read_project_file").resolve(textPreview("a/b/c.txt", "c"));
    await done;
    expect([...h.c.state.get().expanded]).toEqual(["a", "a/b"]);
    expect(h.c.state.get().active).toBe("a/b/c.txt");
    expect(h.pending("list_project_files").map((x) => x.args.relativePath ?? "")).toEqual([
      "",
      "a",
      "a/b",
    ]);

    await h.c.handleRequest({ id: 2, relativePath: "a/b", kind: "file" });
    expect(h.c.state.get().highlighted).toBe("a/b");
    expect(h.pending("read_project_file")).toHaveLength(1);
  });
});
