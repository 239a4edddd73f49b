// The project files panel: the tree with its generation counter (answers
// started before a project change are dropped), the tabs with their object
// URLs, the editor with its unsaved-changes guard, rename and delete, and
// open requests from messages. Runs on the page's single thread.
import type { InvokeWithArgs } from "../host/invoke";
import { base64ToBytes } from "../ui/base64";
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import {
  deleteProjectEntry,
  listProjectFiles,
  openProjectFile,
  openProjectLocation,
  readProjectFile,
  renameProjectEntry,
  writeProjectFile,
} from "../contract/commands.gen";
import { folderArguments } from "./records";
import {
  type FileOpenRequest,
  ancestorFolders,
  baseName,
  coversPath,
  dropFolders,
  mediaKindOf,
  mimeTypeOf,
  OCTET_STREAM,
  parentPath,
  utf8Length,
  withEntrySize,
} from "./model";
import type { ProjectFileEntry, ProjectFilePreview } from "./records";
import * as T from "./texts";

/** The delay after the window regains focus or becomes visible before the tree is read again. */
export const FOCUS_REFRESH_MS = 250;

export interface FileTab {
  preview: ProjectFilePreview;
  /** Object URL of a binary preview other than PDF, typed by the name's MIME type. */
  url: string | null;
  mime: string;
  /** Object URL typed application/octet-stream behind "Baixar cópia" and "Abrir arquivo" of the status card. */
  downloadUrl: string | null;
}

export interface GuardDialog {
  name: string;
  saving: boolean;
}

export interface FilesState {
  root: string | null;
  listings: ReadonlyMap<string, readonly ProjectFileEntry[]>;
  expanded: ReadonlySet<string>;
  loadingFolder: string | null;
  rootLoading: boolean;
  treeError: string | null;
  notice: string | null;
  /** A folder a "location" request pointed at. */
  highlighted: string | null;
  tabs: readonly FileTab[];
  active: string | null;
  editing: boolean;
  diff: boolean;
  buffer: string;
  saving: boolean;
  /** The panel's error line. */
  error: string | null;
  guard: GuardDialog | null;
}

export interface FilesDeps {
  invoke: InvokeWithArgs;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

const EMPTY: FilesState = {
  root: null,
  listings: new Map(),
  expanded: new Set(),
  loadingFolder: null,
  rootLoading: false,
  treeError: null,
  notice: null,
  highlighted: null,
  tabs: [],
  active: null,
  editing: false,
  diff: false,
  buffer: "",
  saving: false,
  error: null,
  guard: null,
};

/** The active tab, if any. */
export const activeTab = (s: FilesState) =>
  s.tabs.find((t) => t.preview.relative_path === s.active) ?? null;

/** Whether the edit buffer differs from the active tab's saved text. */
export function isDirty(s: FilesState): boolean {
  if (!s.editing) return false;
  return s.buffer !== (activeTab(s)?.preview.text ?? "");
}

export class FilesController {
  // Written here alone; other features read `state`.
  private readonly store: Store<FilesState> = createStore<FilesState>(EMPTY);

  get state(): ReadonlyStore<FilesState> {
    return this.store;
  }

  private generation = 0;
  private focusTimer: unknown = null;
  private continuation: (() => void) | null = null;

  constructor(private readonly deps: FilesDeps) {}

  private patch(p: Partial<FilesState>): void {
    this.store.set((s) => ({ ...s, ...p }));
  }

  /** The name of the file with unsaved edits, or null. */
  unsavedFileName(): string | null {
    const s = this.state.get();
    return isDirty(s) ? (activeTab(s)?.preview.name ?? null) : null;
  }

  /** The project folder of the unsaved edits, or null when nothing is unsaved. */
  unsavedProjectFolder(): string | null {
    return this.unsavedFileName() === null ? null : this.state.get().root;
  }

  // ---------------------------------------------------------------- tree

  /** Follows the project folder: a change drops every tab, expansion and error and lists the new root. */
  setRoot(root: string | null): void {
    if (root === this.state.get().root) return;
    this.generation++;
    this.releaseUrls(this.state.get().tabs);
    this.continuation = null;
    this.store.set({ ...EMPTY, root, rootLoading: root !== null });
    if (root !== null) void this.listRoot();
  }

  /** Releases every object URL and stops the pending focus refresh. */
  dispose(): void {
    this.generation++;
    if (this.focusTimer !== null) this.deps.clearTimer(this.focusTimer);
    this.focusTimer = null;
    this.releaseUrls(this.state.get().tabs);
    this.store.set(EMPTY);
  }

  private async listRoot(): Promise<void> {
    const { root } = this.state.get();
    if (root === null) return;
    const generation = this.generation;
    try {
      const listing = await listProjectFiles(this.deps.invoke, { root });
      if (generation !== this.generation) return;
      this.store.set((s) => ({
        ...s,
        listings: new Map(s.listings).set("", listing.entries),
        rootLoading: false,
        treeError: null,
      }));
    } catch (e) {
      if (generation !== this.generation) return;
      this.patch({ rootLoading: false, treeError: errorText(e) || T.TREE_REFRESH_FAILED });
    }
  }

  /** Expands a folder (listing it when not yet listed) or collapses it. */
  async toggleFolder(path: string): Promise<void> {
    const s = this.state.get();
    if (s.expanded.has(path)) {
      const expanded = new Set(s.expanded);
      expanded.delete(path);
      this.patch({ expanded });
      return;
    }
    await this.expand(path);
  }

  private async expand(path: string): Promise<boolean> {
    const s = this.state.get();
    if (s.root === null) return false;
    this.patch({ expanded: new Set(s.expanded).add(path) });
    if (s.listings.has(path)) return true;
    const generation = this.generation;
    this.patch({ loadingFolder: path });
    try {
      const listing = await listProjectFiles(this.deps.invoke, folderArguments(s.root, path));
      if (generation !== this.generation) return false;
      this.store.set((x) => ({
        ...x,
        listings: new Map(x.listings).set(path, listing.entries),
        loadingFolder: x.loadingFolder === path ? null : x.loadingFolder,
      }));
      return true;
    } catch (e) {
      if (generation !== this.generation) return false;
      this.store.set((x) => {
        const expanded = new Set(x.expanded);
        expanded.delete(path);
        return {
          ...x,
          expanded,
          loadingFolder: x.loadingFolder === path ? null : x.loadingFolder,
          error: errorText(e),
        };
      });
      return false;
    }
  }

  /** Lists the root and every expanded folder at once. */
  async refresh(): Promise<void> {
    const s = this.state.get();
    if (s.root === null) return;
    const generation = this.generation;
    const folders = ["", ...s.expanded];
    const answers = await Promise.allSettled(
      folders.map((f) => listProjectFiles(this.deps.invoke, folderArguments(s.root!, f))),
    );
    if (generation !== this.generation) return;
    const listings = new Map<string, readonly ProjectFileEntry[]>();
    const failed: string[] = [];
    let treeError: string | null = null;
    answers.forEach((a, i) => {
      if (a.status === "fulfilled") listings.set(folders[i], a.value.entries);
      else if (folders[i] === "") treeError = errorText(a.reason) || T.TREE_REFRESH_FAILED;
      else failed.push(folders[i]);
    });
    this.store.set((x) => {
      const merged = new Map(x.listings);
      for (const [k, v] of listings) merged.set(k, v);
      const kept = dropFolders(merged, failed);
      const expanded = new Set(
        [...x.expanded].filter((f) => !failed.some((g) => coversPath(g, f))),
      );
      return {
        ...x,
        listings: kept,
        expanded,
        rootLoading: false,
        treeError,
        notice: failed.length ? T.FOLDER_GONE : x.notice,
      };
    });
  }

  /** The window regained focus or became visible: the tree is read again shortly after. */
  refreshSoon(): void {
    if (this.focusTimer !== null) this.deps.clearTimer(this.focusTimer);
    this.focusTimer = this.deps.setTimer(() => {
      this.focusTimer = null;
      void this.refresh();
    }, FOCUS_REFRESH_MS);
  }

  dismissNotice(): void {
    this.patch({ notice: null, error: null });
  }

  // ---------------------------------------------------------------- tabs

  /** Opens a file in its tab (the open tab is activated); asks first when the editor holds unsaved edits. */
  openFile(path: string): Promise<void> {
    return this.guarded(path, () => this.doOpen(path));
  }

  /** Activates an open tab; asks first when the editor holds unsaved edits. */
  activateTab(path: string): Promise<void> {
    return this.guarded(path, () =>
      this.patch({ active: path, editing: false, diff: false, buffer: "" }),
    );
  }

  /** Closes a tab; asks first when it holds unsaved edits. */
  closeTab(path: string): Promise<void> {
    const s = this.state.get();
    const run = () => this.dropTabs((p) => p === path);
    if (s.active === path && isDirty(s)) return this.ask(run);
    run();
    return Promise.resolve();
  }

  private guarded(path: string, run: () => void | Promise<void>): Promise<void> {
    const s = this.state.get();
    if (s.active !== path && isDirty(s)) return this.ask(run);
    return Promise.resolve(run());
  }

  private async doOpen(path: string): Promise<void> {
    const s = this.state.get();
    if (s.tabs.some((t) => t.preview.relative_path === path)) {
      if (s.active !== path) this.patch({ active: path, editing: false, diff: false, buffer: "" });
      return;
    }
    if (s.root === null) return;
    const generation = this.generation;
    let tab: FileTab;
    let error: string | null = null;
    try {
      const preview = await readProjectFile(this.deps.invoke, { root: s.root, relativePath: path });
      if (generation !== this.generation) return;
      tab = this.makeTab(preview);
    } catch (e) {
      if (generation !== this.generation) return;
      error = `${errorText(e)}${T.OPEN_FAILED_SUFFIX}`;
      tab = {
        preview: { name: baseName(path), relative_path: path, kind: "unknown", size: 0 },
        url: null,
        mime: OCTET_STREAM,
        downloadUrl: null,
      };
    }
    this.store.set((x) => {
      // A second open of the same file may have finished first.
      const existing = x.tabs.find((t) => t.preview.relative_path === path);
      if (existing) this.releaseUrls([tab]);
      const tabs = existing ? x.tabs : [...x.tabs, tab];
      return { ...x, tabs, active: path, editing: false, diff: false, buffer: "", error };
    });
  }

  private makeTab(preview: ProjectFilePreview): FileTab {
    const mime = mimeTypeOf(preview.name);
    const data = preview.content_base64;
    if (typeof data !== "string" || preview.kind === "pdf")
      return { preview, url: null, mime, downloadUrl: null };
    const bytes = base64ToBytes(data) as Uint8Array<ArrayBuffer>;
    const url = this.deps.createObjectURL(new Blob([bytes], { type: mime }));
    // The status card's copy is never typed as something the page could show in its own origin.
    const downloadUrl =
      mediaKindOf(mime) !== null
        ? null
        : mime === OCTET_STREAM
          ? url
          : this.deps.createObjectURL(new Blob([bytes], { type: OCTET_STREAM }));
    return { preview, url, mime, downloadUrl };
  }

  private releaseUrls(tabs: readonly FileTab[]): void {
    for (const t of tabs) {
      if (t.url) this.deps.revokeObjectURL(t.url);
      if (t.downloadUrl && t.downloadUrl !== t.url) this.deps.revokeObjectURL(t.downloadUrl);
    }
  }

  private dropTabs(covered: (path: string) => boolean): void {
    const s = this.state.get();
    const gone = s.tabs.filter((t) => covered(t.preview.relative_path));
    if (!gone.length) return;
    this.releaseUrls(gone);
    const tabs = s.tabs.filter((t) => !covered(t.preview.relative_path));
    const activeGone = s.active !== null && covered(s.active);
    this.store.set({
      ...s,
      tabs,
      ...(activeGone
        ? {
            active: tabs.at(-1)?.preview.relative_path ?? null,
            editing: false,
            diff: false,
            buffer: "",
          }
        : {}),
    });
  }

  // ---------------------------------------------------------------- editor

  startEditing(): void {
    const tab = activeTab(this.state.get());
    if (!tab || typeof tab.preview.text !== "string") return;
    this.patch({ editing: true, diff: false, buffer: tab.preview.text, error: null });
  }

  setBuffer(buffer: string): void {
    this.patch({ buffer });
  }

  toggleDiff(): void {
    this.store.set((s) => (s.editing ? { ...s, diff: !s.diff } : s));
  }

  /** Leaves the editor, restoring the saved text. */
  cancelEditing(): void {
    this.patch({ editing: false, diff: false, buffer: "" });
  }

  /** Saves the edit buffer; true when it is on disk. A failure shows its text and keeps editing. */
  async save(): Promise<boolean> {
    const s = this.state.get();
    const tab = activeTab(s);
    if (!s.editing || s.saving || !tab || s.root === null) return false;
    const path = tab.preview.relative_path;
    const text = s.buffer;
    const generation = this.generation;
    this.patch({ saving: true, error: null });
    try {
      await writeProjectFile(this.deps.invoke, { root: s.root, relativePath: path, text });
    } catch (e) {
      if (generation === this.generation) this.patch({ saving: false, error: errorText(e) });
      return false;
    }
    if (generation !== this.generation) return false;
    const size = utf8Length(text);
    this.store.set((x) => ({
      ...x,
      saving: false,
      tabs: x.tabs.map((t) =>
        t.preview.relative_path === path ? { ...t, preview: { ...t.preview, text, size } } : t,
      ),
      listings: withEntrySize(x.listings, path, size),
      ...(x.active === path && x.buffer === text
        ? { editing: false, diff: false, buffer: "" }
        : {}),
    }));
    return true;
  }

  private ask(run: () => void | Promise<void>): Promise<void> {
    const name = activeTab(this.state.get())?.preview.name ?? "";
    this.continuation = () => void run();
    this.patch({ guard: { name, saving: false } });
    return Promise.resolve();
  }

  /** The guard's "Cancelar": nothing happens. */
  guardCancel(): void {
    this.continuation = null;
    this.patch({ guard: null });
  }

  /** The guard's "Descartar": the edits are dropped and the action goes on. */
  guardDiscard(): void {
    const run = this.continuation;
    this.continuation = null;
    this.patch({ guard: null, editing: false, diff: false, buffer: "" });
    run?.();
  }

  /** The guard's "Salvar e continuar": goes on only when the save succeeded; else the dialog stays. */
  async guardSave(): Promise<void> {
    const g = this.state.get().guard;
    if (!g || g.saving) return;
    this.patch({ guard: { ...g, saving: true } });
    const ok = await this.save();
    if (!ok) {
      this.store.set((s) => (s.guard ? { ...s, guard: { ...s.guard, saving: false } } : s));
      return;
    }
    const run = this.continuation;
    this.continuation = null;
    this.patch({ guard: null });
    run?.();
  }

  // ---------------------------------------------------------------- entry actions

  /** Renames an entry; null on success (or when nothing needed doing), else the text to show in the dialog. */
  async rename(path: string, newName: string): Promise<string | null> {
    const s = this.state.get();
    if (s.root === null) return null;
    if (isDirty(s) && s.active !== null && coversPath(path, s.active)) return T.RENAME_DIRTY;
    const name = newName.trim();
    if (name === "" || name === baseName(path)) return null;
    try {
      await renameProjectEntry(this.deps.invoke, {
        root: s.root,
        relativePath: path,
        newName: name,
      });
    } catch (e) {
      return errorText(e);
    }
    return this.afterEntryChange(path);
  }

  /** Deletes an entry (folders with everything in them); null on success, else the text to show. */
  async remove(path: string, folder: boolean): Promise<string | null> {
    const s = this.state.get();
    if (s.root === null) return null;
    if (isDirty(s) && s.active !== null && coversPath(path, s.active)) return T.DELETE_DIRTY;
    try {
      await deleteProjectEntry(this.deps.invoke, {
        root: s.root,
        relativePath: path,
        recursive: folder,
      });
    } catch (e) {
      return errorText(e);
    }
    return this.afterEntryChange(path);
  }

  /** Whether renaming or deleting this entry is refused, with the text; null when allowed. */
  refusal(path: string, action: "rename" | "delete"): string | null {
    const s = this.state.get();
    if (!isDirty(s) || s.active === null || !coversPath(path, s.active)) return null;
    return action === "rename" ? T.RENAME_DIRTY : T.DELETE_DIRTY;
  }

  private async afterEntryChange(path: string): Promise<null> {
    this.dropTabs((p) => coversPath(path, p));
    await this.refresh();
    return null;
  }

  /** Hands a file to its application; a failure shows in the error line (false). */
  openInApplication(path: string): Promise<boolean> {
    return this.desktopAction((root) =>
      openProjectFile(this.deps.invoke, { root, relativePath: path }),
    );
  }

  /** Shows a path in the file manager (the project folder for null); false when it failed. */
  showLocation(path: string | null): Promise<boolean> {
    return this.desktopAction((root) =>
      openProjectLocation(this.deps.invoke, { root, relativePath: path }),
    );
  }

  /** Opens the folder that holds a file. */
  showParentFolder(path: string): Promise<boolean> {
    const parent = parentPath(path);
    return this.showLocation(parent === "" ? null : parent);
  }

  private async desktopAction(run: (root: string) => Promise<unknown>): Promise<boolean> {
    const root = this.state.get().root;
    if (root === null) return false;
    try {
      await run(root);
      return true;
    } catch (e) {
      this.patch({ error: errorText(e) });
      return false;
    }
  }

  // ---------------------------------------------------------------- requests from messages

  /**
   * A path clicked in a message: every ancestor folder is listed and
   * expanded; a folder is then highlighted, a file opens.
   */
  async handleRequest(request: FileOpenRequest): Promise<void> {
    const generation = this.generation;
    const path = request.relativePath;
    if (path === "") return;
    for (const f of ancestorFolders(path)) {
      if (this.state.get().expanded.has(f) && this.state.get().listings.has(f)) continue;
      if (!(await this.expand(f)) || generation !== this.generation) return;
    }
    const entry = this.state
      .get()
      .listings.get(parentPath(path))
      ?.find((e) => e.relative_path === path);
    if (entry?.kind === "directory") {
      this.patch({ highlighted: path });
      return;
    }
    await this.openFile(path);
  }
}
