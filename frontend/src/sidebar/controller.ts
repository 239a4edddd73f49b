// The sidebar's listing and preferences: debounced refreshes where only the
// newest answer counts (the search field shows each key at once; the search
// that the listing and its rows follow changes with the refresh), the
// one-time default project, the first synchronisation with the agent's
// session files, pins and extra folders. Runs on the page's single thread.
import {
  readCatalogPreferences,
  readCatalogSections,
  writeCatalogPreferences,
  writeCatalogSections,
  type CatalogPreferences,
  type CatalogSections,
  type KeyValueStore,
} from "../storage";
import {
  ensureDefaultProject,
  listCatalog,
  syncAllRuvoSessions,
  type ListCatalogRequest,
} from "../contract/commands.gen";
import { errorText } from "../host/errors";
import { createStore, type Store } from "../ui/store";
import {
  EMPTY_LISTING,
  extraRootError,
  togglePin,
  type CatalogListing,
  type SessionImportSummary,
} from "./model";
import * as T from "./texts";

export const REFRESH_DEBOUNCE_MS = 120;

export interface SidebarState {
  listing: CatalogListing;
  loading: boolean;
  /** Time of the last successful listing (ms), null before the first. */
  listedAt: number | null;
  error: string | null;
  syncing: boolean;
  /** The search the listing is asked for: the field's text once typing paused. */
  search: string;
  prefs: CatalogPreferences;
  sections: CatalogSections;
  /** Expanded project nodes; lives only for the run. */
  expanded: ReadonlySet<string>;
}

export interface SidebarDeps {
  invoke<R = unknown>(command: string, args?: Record<string, unknown>): Promise<R>;
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  store: KeyValueStore | null;
  warn(message: string): void;
  failAction(message: string): void;
}

export { errorText };

export class SidebarController {
  readonly state: Store<SidebarState>;
  /** The search field's text, as typed. */
  readonly searchText: Store<string> = createStore("");
  private counter = 0;
  /** The newest refresh's own work; an overtaken refresh's caller waits for it. */
  private newestLoad: Promise<void> = Promise.resolve();
  private timer: unknown = null;
  private defaultAsked = false;
  private synced = false;
  private syncRuns = 0;
  private importRuns = 0;
  private loadedOnce = false;
  private loadAsked = false;
  private settledWaiters: (() => void)[] = [];

  constructor(private readonly deps: SidebarDeps) {
    const prefs = readCatalogPreferences(deps.store);
    const sections = readCatalogSections(deps.store);
    // The pinned section opens at start only when something is pinned.
    const anyPinned = prefs.pinnedProjectIds.length + prefs.pinnedSessionIds.length > 0;
    this.state = createStore<SidebarState>({
      listing: EMPTY_LISTING,
      loading: true,
      listedAt: null,
      error: null,
      syncing: false,
      search: "",
      prefs,
      sections: { ...sections, pinned: sections.pinned && anyPinned },
      expanded: new Set(),
    });
  }

  get prefs(): CatalogPreferences {
    return this.state.get().prefs;
  }

  /** Asks for the listing 120 ms from now; a later call within that time replaces it. */
  scheduleRefresh(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      const search = this.searchText.get();
      if (search !== this.state.get().search) this.state.set((s) => ({ ...s, search }));
      void this.refresh();
    }, REFRESH_DEBOUNCE_MS);
  }

  dispose(): void {
    if (this.timer === null) return;
    this.deps.clearTimer(this.timer);
    this.timer = null;
    // A wait for the first listing counted on the refresh this view scheduled (a window narrowed
    // at start closes the sidebar's drawer before it ran): it is still owed.
    if (!this.loadAsked && this.settledWaiters.length > 0) void this.refresh();
  }

  private listRequest(): ListCatalogRequest {
    const { search, prefs } = this.state.get();
    return {
      query: search,
      scope: prefs.scope,
      projectSort: "created_desc",
      sessionSort: prefs.sessionSort,
      includeArchived: prefs.includeArchived,
      dateRange: prefs.dateRange,
      dateField: prefs.dateField,
    };
  }

  /**
   * Asks for the listing now. Resolves when done (never rejects); an answer
   * overtaken by a newer refresh is dropped, and its caller then waits for
   * the newer answer, so a row it created before asking is listed when it
   * goes on; a failure becomes the listing error and the action banner.
   */
  refresh(): Promise<void> {
    const load = this.load();
    this.newestLoad = load;
    return this.untilNewestLoaded(load);
  }

  private async untilNewestLoaded(load: Promise<void>): Promise<void> {
    await load;
    while (load !== this.newestLoad) {
      load = this.newestLoad;
      await load;
    }
  }

  private async load(): Promise<void> {
    this.loadAsked = true;
    const mine = ++this.counter;
    this.state.set((s) => ({ ...s, loading: true }));
    const blank = this.state.get().search.trim() === "";
    try {
      let listing = await listCatalog(this.deps.invoke, { request: this.listRequest() });
      const s = this.state.get();
      if (
        (listing.projects ?? []).length === 0 &&
        blank &&
        s.prefs.dateRange === "all" &&
        !this.defaultAsked
      ) {
        this.defaultAsked = true;
        try {
          await ensureDefaultProject(this.deps.invoke);
        } catch (e) {
          if (mine === this.counter) this.deps.failAction(errorText(e));
        }
        listing = await listCatalog(this.deps.invoke, { request: this.listRequest() });
      }
      if (mine === this.counter) {
        this.state.set((st) => ({
          ...st,
          listing: normalizeListing(listing),
          listedAt: this.deps.now(),
          error: null,
          loading: false,
        }));
      }
    } catch (e) {
      if (mine === this.counter) {
        const text = errorText(e);
        this.state.set((st) => ({ ...st, error: text, loading: false }));
        this.deps.failAction(text);
      }
    }
    if (blank && !this.synced && this.syncRuns === 0) await this.firstSync();
    this.loadedOnce = true;
    this.wakeSettled();
  }

  /**
   * Resolves once the first listing (with its first synchronisation, however
   * that ended) is done and no synchronisation or import runs; one that
   * starts before then is waited for too. Asks for the first listing itself
   * when nothing has yet: in a narrow window the sidebar is a closed drawer
   * whose view never asked.
   */
  whenSettled(): Promise<void> {
    const waiting = new Promise<void>((resolve) => {
      this.settledWaiters.push(resolve);
      this.wakeSettled();
    });
    if (!this.loadAsked && this.timer === null) void this.refresh();
    return waiting;
  }

  private wakeSettled(): void {
    if (!this.loadedOnce || this.syncRuns > 0 || this.importRuns > 0) return;
    const waiters = this.settledWaiters;
    this.settledWaiters = [];
    for (const w of waiters) w();
  }

  /** Runs an import of the agent's sessions the page started, counted until it ends. */
  async trackImport<R>(job: () => Promise<R>): Promise<R> {
    this.importRuns++;
    try {
      return await job();
    } finally {
      this.importRuns--;
      this.wakeSettled();
    }
  }

  private async firstSync(): Promise<void> {
    try {
      await this.sync();
      this.synced = true;
    } catch (e) {
      this.deps.warn(T.SYNC_FAILED(errorText(e)));
      return;
    }
    await this.refresh();
  }

  /** Whether the first synchronisation has succeeded in this run. */
  get firstSyncDone(): boolean {
    return this.synced;
  }

  /**
   * `sync_all_ruvo_sessions` with the stored extra folders (or `roots`),
   * under the one busy state; rejects with the command's text.
   */
  async sync(roots: string[] = this.prefs.extraSessionRoots): Promise<SessionImportSummary> {
    this.syncRuns++;
    this.state.set((s) => ({ ...s, syncing: true }));
    try {
      return await syncAllRuvoSessions(this.deps.invoke, { extraRoots: roots });
    } finally {
      if (--this.syncRuns === 0) this.state.set((s) => ({ ...s, syncing: false }));
      this.wakeSettled();
    }
  }

  /**
   * Before the automatic connection reads the full listing: filters back to
   * their defaults (no refresh of its own) and the first synchronisation
   * when it has not succeeded yet. Rejects while a synchronisation runs.
   */
  async prepareConnectChoice(): Promise<void> {
    if (this.syncRuns > 0) throw new Error(T.SYNC_IN_PROGRESS);
    this.searchText.set("");
    this.state.set((s) => ({
      ...s,
      search: "",
      prefs: {
        ...s.prefs,
        scope: "all",
        originFilter: "all",
        dateRange: "all",
        includeArchived: false,
      },
    }));
    writeCatalogPreferences(this.prefs, this.deps.store);
    if (!this.synced) await this.firstSync();
  }

  /** The search field changed: shown at once, listed after the refresh's pause. */
  setSearch(search: string): void {
    if (search === this.searchText.get()) return;
    this.searchText.set(search);
    this.scheduleRefresh();
  }

  /** Stores changed preferences; a change that the catalogue filters on refreshes the listing. */
  updatePrefs(patch: Partial<CatalogPreferences>): void {
    const before = this.prefs;
    const prefs = { ...before, ...patch };
    this.state.set((s) => ({ ...s, prefs }));
    writeCatalogPreferences(prefs, this.deps.store);
    const listed = [
      "scope",
      "sessionSort",
      "includeArchived",
      "dateRange",
      "dateField",
      "extraSessionRoots",
    ] as const;
    if (listed.some((k) => JSON.stringify(before[k]) !== JSON.stringify(prefs[k])))
      this.scheduleRefresh();
  }

  /** Expands a project node (opening one of its sessions, adding or importing it). */
  expand(projectId: string): void {
    // A project expanded inside a closed section would change nothing the user sees.
    const { sections } = this.state.get();
    if (!sections.projects) this.setSections({ ...sections, projects: true });
    if (this.state.get().expanded.has(projectId)) return;
    this.state.set((s) => ({ ...s, expanded: new Set(s.expanded).add(projectId) }));
  }

  toggleExpanded(projectId: string): void {
    this.state.set((s) => {
      const expanded = new Set(s.expanded);
      if (!expanded.delete(projectId)) expanded.add(projectId);
      return { ...s, expanded };
    });
  }

  setSections(sections: CatalogSections): void {
    this.state.set((s) => ({ ...s, sections }));
    writeCatalogSections(sections, this.deps.store);
  }

  /** Pins or unpins; pinning opens the pinned section. */
  togglePin(kind: "project" | "session", id: string): void {
    const key = kind === "project" ? "pinnedProjectIds" : "pinnedSessionIds";
    const was = this.prefs[key].includes(id);
    const next = togglePin(this.prefs[key], id);
    this.updatePrefs({ [key]: next });
    if (!was && next.includes(id)) this.setSections({ ...this.state.get().sections, pinned: true });
  }

  /**
   * Adds an extra session folder (trimmed): the refusal text when it may not
   * be added; otherwise stores it at once and synchronises with the new
   * list. Resolves to {error} for the dialog, or {summary} on success.
   */
  async addExtraRoot(
    input: string,
  ): Promise<{ error: string } | { summary: SessionImportSummary } | { refused: string }> {
    const path = input.trim();
    const refused = extraRootError(path, this.prefs.extraSessionRoots);
    if (refused) return { refused };
    const roots = [...this.prefs.extraSessionRoots, path];
    this.updatePrefs({ extraSessionRoots: roots });
    try {
      const summary = await this.sync(roots);
      await this.refresh();
      return { summary };
    } catch (e) {
      return { error: errorText(e) };
    }
  }

  /** Drops every entry equal to `path`. */
  removeExtraRoot(path: string): void {
    this.updatePrefs({ extraSessionRoots: this.prefs.extraSessionRoots.filter((r) => r !== path) });
  }
}

function normalizeListing(v: CatalogListing): CatalogListing {
  const projects = Array.isArray(v?.projects)
    ? v.projects.map((p) => ({ ...p, sessions: Array.isArray(p.sessions) ? p.sessions : [] }))
    : [];
  return {
    projects,
    projectCount: typeof v?.projectCount === "number" ? v.projectCount : projects.length,
    sessionCount:
      typeof v?.sessionCount === "number"
        ? v.sessionCount
        : projects.reduce((n, p) => n + p.sessions.length, 0),
  };
}
