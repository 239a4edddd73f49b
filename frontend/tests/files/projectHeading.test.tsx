// @vitest-environment happy-dom
// @module-tag heavy
// The files view's heading names the active project from the sidebar's listing, also while a
// search leaves the project out of it.
import { act } from "preact/test-utils";
import { afterEach, expect, test, vi } from "vitest";
import { ProjectFilesView } from "../../src/App";
import { FilesController } from "../../src/files/controller";
import { SidebarController } from "../../src/sidebar/controller";
import type { CatalogListing } from "../../src/sidebar/model";
import { createStore } from "../../src/ui/store";
import { flush, mount, PAGE_WAIT } from "../shell/dom";

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

const listed = (name: string, folderPath: string): CatalogListing => ({
  projects: [
    {
      id: "p",
      name,
      folderPath,
      folderAvailable: true,
      createdAt: 0,
      updatedAt: 0,
      lastOpenedAt: 0,
      sessions: [],
    },
  ],
  projectCount: 1,
  sessionCount: 0,
});
const none: CatalogListing = { projects: [], projectCount: 0, sessionCount: 0 };

test("a search that hides the active project keeps its name over the files", async () => {
  const timers: (() => void)[] = [];
  const sidebar = new SidebarController({
    invoke: async <R,>(command: string, args?: Record<string, unknown>): Promise<R> => {
      const query = (args?.request as { query?: unknown } | undefined)?.query;
      if (command === "list_catalog")
        return (query === "zzz" ? none : listed("Meu app", "/w/app")) as R;
      return null as R;
    },
    now: () => 0,
    setTimer: (fn) => timers.push(fn),
    clearTimer: () => {},
    store: localStorage,
    warn: () => {},
    failAction: () => {},
  });
  const files = new FilesController({
    invoke: async (command) =>
      command === "list_project_files" ? { path: "/w/app", truncated: false, entries: [] } : null,
    createObjectURL: () => "blob:x",
    revokeObjectURL: () => {},
    setTimer: () => 0,
    clearTimer: () => {},
  });
  files.setRoot("/w/app");
  const selection = createStore({
    projectId: "p" as string | null,
    sessionId: null as string | null,
  });
  const view = mount(
    <ProjectFilesView sidebar={sidebar} selection={selection} files={files} desktop={true} />,
  );
  const heading = () => view.root.querySelector(".files__head strong")?.textContent;

  await act(() => sidebar.refresh());
  // The panel's code loads on first show.
  await vi.waitFor(() => expect(heading()).toBe("Meu app"), PAGE_WAIT);

  act(() => sidebar.setSearch("zzz"));
  await act(async () => {
    for (const fn of timers.splice(0)) fn();
  });
  await flush();
  expect(sidebar.state.get().listing.projects).toEqual([]);
  expect(heading()).toBe("Meu app");

  // Another project made active is named from the listing, not from the one kept.
  act(() => selection.set({ projectId: "q", sessionId: null }));
  expect(heading()).toBe("app");
});
