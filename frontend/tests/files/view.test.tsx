// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { render } from "preact";
import { afterEach, describe, expect, onTestFinished, test } from "vitest";
import { FilesController, type FileTab } from "../../src/files/controller";
import { FileTabs } from "../../src/files/FilesSections";
import { FilesPanel } from "../../src/files/FilesPanel";
import type { ProjectFilePreview } from "../../src/files/records";
import * as T from "../../src/files/texts";
import { flush, mount } from "../shell/dom";

afterEach(() => {
  document.body.innerHTML = "";
});

// A back end answering from a small project; writes fail while `failWrites` is set.
function setup(projectName: string | null = null) {
  const calls: [string, Record<string, unknown>][] = [];
  const backend = { failWrites: false };
  const files: Record<string, ProjectFilePreview> = {
    "a.ts": {
      name: "a.ts",
      relative_path: "a.ts",
      kind: "text",
      language: "ts",
      size: 2,
      text: "um\n",
    },
    "b.md": { name: "b.md", relative_path: "b.md", kind: "markdown", size: 2, text: "# B\n" },
  };
  const c = new FilesController({
    invoke: async (command, args) => {
      calls.push([command, args]);
      if (command === "list_project_files")
        return {
          path: "/p",
          truncated: false,
          entries: Object.values(files).map((f) => ({
            name: f.name,
            relative_path: f.relative_path,
            kind: f.kind,
            size: f.size,
          })),
        };
      if (command === "read_project_file") return files[args.relativePath as string];
      if (command === "write_project_file" && backend.failWrites)
        throw new Error("Não foi possível salvar o arquivo: negado");
      return null;
    },
    createObjectURL: () => "blob:x",
    revokeObjectURL: () => {},
    setTimer: () => 0,
    clearTimer: () => {},
  });
  c.setRoot("/p");
  const view = mount(
    <FilesPanel
      controller={c}
      desktop={true}
      projectName={projectName}
      width={230}
      onWidth={() => {}}
      renderPdf={() => null}
    />,
  );
  return { c, calls, backend, view };
}

const row = (root: HTMLElement, path: string) =>
  root.querySelector<HTMLButtonElement>(`.files-tree__row[title="${path}"]`)!;

const type = (area: HTMLTextAreaElement, value: string) =>
  act(() => {
    area.value = value;
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("files panel view", () => {
  test.each([
    ["the project's name", "Ambiente local", "Ambiente local"],
    ["the folder's last name without one", null, "p"],
  ])("the heading shows %s", async (_, name, shown) => {
    const { view } = setup(name);
    await flush();
    expect(view.root.querySelector(".files__head strong")!.textContent).toBe(shown);
    view.unmount();
  });

  test("open, edit, diff, then Ctrl+S saves the buffer and shows the new size", async () => {
    const { view, calls } = setup();
    await flush();
    act(() => row(view.root, "a.ts").click());
    await flush();
    act(() => view.button(T.EDIT).click());
    const area = view.root.querySelector("textarea")!;
    await type(area, "dois\n");
    expect(view.text()).toContain(T.NOT_SAVED_MARK);
    act(() => view.button(T.DIFF).click());
    expect(view.text()).toContain(T.DIFF_HEADING("a.ts"));
    expect(
      [...view.root.querySelectorAll(".files-diff__removed, .files-diff__added")].map(
        (r) => r.textContent,
      ),
    ).toEqual(["1−um", "1+dois"]);
    act(() => view.button(T.BACK_TO_EDITOR).click());
    act(() => {
      view.root
        .querySelector("textarea")!
        .dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true }));
    });
    await flush();
    expect(calls.find(([c]) => c === "write_project_file")?.[1]).toEqual({
      root: "/p",
      relativePath: "a.ts",
      text: "dois\n",
    });
    expect(view.root.querySelector("textarea")).toBeNull();
    expect(view.root.querySelector(".files-tree__size")?.textContent).toBe("5 B");
  });

  test("Editar puts the focus in the text area, and leaving the editor gives it back to Editar", async () => {
    const { view } = setup();
    await flush();
    act(() => row(view.root, "a.ts").click());
    await flush();
    for (const leave of [T.CANCEL, T.SAVE]) {
      view.button(T.EDIT).focus();
      act(() => view.button(T.EDIT).click());
      await flush();
      expect(document.activeElement).toBe(view.root.querySelector("textarea"));
      await type(view.root.querySelector("textarea")!, `novo ${leave}\n`);
      view.button(leave).focus();
      act(() => view.button(leave).click());
      await flush();
      expect(view.root.querySelector("textarea")).toBeNull();
      expect(document.activeElement).toBe(view.button(T.EDIT));
    }
  });

  test("the guard stays after a failed save-and-continue and goes on after discarding", async () => {
    const { view, backend } = setup();
    await flush();
    act(() => row(view.root, "a.ts").click());
    await flush();
    act(() => view.button(T.EDIT).click());
    await type(view.root.querySelector("textarea")!, "x");
    act(() => row(view.root, "b.md").click());
    expect(view.text()).toContain(T.GUARD_TEXT("a.ts"));
    backend.failWrites = true;
    act(() => view.button(T.SAVE_AND_CONTINUE).click());
    await flush();
    expect(view.text()).toContain(T.GUARD_TEXT("a.ts"));
    expect(view.text()).toContain("Não foi possível salvar o arquivo: negado");
    act(() => view.button(T.DISCARD).click());
    await flush();
    expect(view.text()).not.toContain(T.GUARD_TITLE);
    expect(view.root.querySelector("[aria-selected=true]")?.textContent).toBe("b.md");
  });
});

// The strip brings its active tab into view in the render that adds it: a scroll left to an
// effect waits for a frame, and the tab shows cut until then (seconds on a busy machine).
test("a newly opened tab is scrolled into view in the render that adds it", async () => {
  const tab = (name: string): FileTab => ({
    preview: { name, relative_path: name, kind: "text", size: 1, text: "x" },
    url: null,
    mime: "text/plain",
    downloadUrl: null,
  });
  const scrolled: string[] = [];
  const original = Element.prototype.scrollIntoView;
  Element.prototype.scrollIntoView = function (this: Element) {
    scrolled.push(this.textContent ?? "");
  };
  onTestFinished(() => {
    Element.prototype.scrollIntoView = original;
  });
  const root = document.createElement("div");
  document.body.appendChild(root);
  const controller = {} as FilesController;
  const draw = (names: string[]) =>
    render(
      <FileTabs
        controller={controller}
        tabs={names.map(tab)}
        active={names.at(-1)!}
        dirty={false}
      />,
      root,
    );
  act(() => draw(["a.txt"]));
  scrolled.length = 0;
  draw(["a.txt", "b.txt"]);
  expect(scrolled).toEqual(["b.txt"]);
  act(() => render(null, root));
});
