import { describe, expect, test } from "vitest";
import { SidebarController, type SidebarDeps } from "../../src/sidebar/controller";
import type { CatalogListing } from "../../src/sidebar/model";

interface Call {
  command: string;
  args?: Record<string, unknown>;
  resolve(v: unknown): void;
  reject(e: Error): void;
}

// A scripted back end: every command waits until the test answers it.
function harness(stored?: object) {
  const calls: Call[] = [];
  const timers: { fn: () => void; ms: number; live: boolean }[] = [];
  const warnings: string[] = [];
  const banners: string[] = [];
  const m = new Map<string, string>();
  if (stored) m.set("ruvo-studio:catalog-preferences", JSON.stringify(stored));
  const deps: SidebarDeps = {
    invoke: (command, args) =>
      new Promise((resolve, reject) =>
        calls.push({ command, args, resolve: resolve as (v: unknown) => void, reject }),
      ),
    now: () => 1_000,
    setTimer: (fn, ms) => {
      const t = { fn, ms, live: true };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => void ((t as { live: boolean }).live = false),
    store: {
      getItem: (k) => m.get(k) ?? null,
      setItem: (k, v) => void m.set(k, v),
      removeItem: (k) => void m.delete(k),
    },
    warn: (w) => void warnings.push(w),
    failAction: (b) => void banners.push(b),
  };
  const ctl = new SidebarController(deps);
  const flush = () => new Promise((r) => setTimeout(r, 0));
  // Answers the oldest pending call, which must be `command`.
  async function answer(command: string, value: unknown | Error) {
    await flush();
    const i = calls.findIndex((c) => c.command === command);
    expect(i, `pending ${command} among ${calls.map((c) => c.command)}`).toBeGreaterThanOrEqual(0);
    const [c] = calls.splice(i, 1);
    if (value instanceof Error) c!.reject(value);
    else c!.resolve(value);
    await flush();
    return c!;
  }
  return { ctl, calls, timers, warnings, banners, store: m, answer, flush };
}

const listing = (n: number): CatalogListing => ({
  projects: Array.from({ length: n }, (_, i) => ({
    id: `p${i}`,
    name: `P${i}`,
    folderPath: `/p${i}`,
    folderAvailable: true,
    createdAt: 0,
    updatedAt: 0,
    lastOpenedAt: 0,
    sessions: [],
  })),
  projectCount: n,
  sessionCount: 0,
});
const SUMMARY = { imported: 0, matched: 0, skipped: 0, malformed: 0 };

describe("listing", () => {
  test("an empty first listing asks for the default project once, lists again, then synchronises once", async () => {
    const h = harness({ extraSessionRoots: ["/extra"], sessionSort: "title_desc" });
    const done = h.ctl.refresh();
    const first = await h.answer("list_catalog", listing(0));
    expect(first.args).toEqual({
      request: {
        query: "",
        scope: "all",
        projectSort: "created_desc",
        sessionSort: "title_desc",
        includeArchived: false,
        dateRange: "all",
        dateField: "session_updated",
      },
    });
    await h.answer("ensure_default_project", "/home/u/Velmo");
    await h.answer("list_catalog", listing(1));
    expect(h.ctl.state.get()).toMatchObject({
      listing: listing(1),
      loading: false,
      listedAt: 1_000,
      error: null,
      syncing: true,
    });
    const sync = await h.answer("sync_all_ruvo_sessions", SUMMARY);
    expect(sync.args).toEqual({ extraRoots: ["/extra"] });
    await h.answer("list_catalog", listing(1));
    await done;
    expect(h.ctl.state.get().syncing).toBe(false);

    // Later empty results never ask again, nor synchronise again.
    const again = h.ctl.refresh();
    await h.answer("list_catalog", listing(0));
    await again;
    expect(h.calls).toEqual([]);
    expect(h.ctl.state.get().listing.projects).toEqual([]);
  });

  test("the default project is asked for even when it fails, and never again", async () => {
    const h = harness();
    const done = h.ctl.refresh();
    await h.answer("list_catalog", listing(0));
    await h.answer(
      "ensure_default_project",
      new Error("não foi possível criar a pasta de trabalho padrão: negado"),
    );
    await h.answer("list_catalog", listing(0));
    expect(h.banners).toEqual(["não foi possível criar a pasta de trabalho padrão: negado"]);
    await h.answer("sync_all_ruvo_sessions", SUMMARY);
    await h.answer("list_catalog", listing(0));
    await done;
    expect(h.calls).toEqual([]);
  });

  test.each([
    ["a search text", "x", {}],
    ["a period", "", { dateRange: "7d" }],
  ])("no default project with %s", async (_n, search, stored) => {
    const h = harness(stored);
    h.ctl.state.set((st) => ({ ...st, search }));
    void h.ctl.refresh();
    await h.answer("list_catalog", listing(0));
    expect(h.calls.map((c) => c.command)).not.toContain("ensure_default_project");
  });

  test("only the newest refresh's answer is applied, in whatever order the answers come", async () => {
    const h = harness();
    h.ctl.state.set((st) => ({ ...st, search: "old" }));
    const a = h.ctl.refresh();
    h.ctl.state.set((st) => ({ ...st, search: "new" }));
    const b = h.ctl.refresh();
    await h.flush();
    const [older, newer] = h.calls.splice(0, 2);
    newer!.resolve(listing(2));
    await h.flush();
    older!.resolve(listing(5));
    await Promise.all([a, b]);
    expect(h.ctl.state.get().listing.projectCount).toBe(2);
    // a stale failure neither replaces the listing nor raises the banner
    const c = h.ctl.refresh();
    const d = h.ctl.refresh();
    await h.flush();
    const [stale, fresh] = h.calls.splice(0, 2);
    fresh!.resolve(listing(3));
    stale!.reject(new Error("o catálogo local ficou indisponível"));
    await Promise.all([c, d]);
    expect(h.ctl.state.get()).toMatchObject({ error: null, listing: { projectCount: 3 } });
    expect(h.banners).toEqual([]);
  });

  test("a refresh whose answer was overtaken ends only once the newer answer is shown", async () => {
    // A session created, then listed, then opened by its row: a refresh started meanwhile (a
    // save's) must not let the opening look for the row in a listing without it.
    const h = harness();
    h.ctl.state.set((st) => ({ ...st, search: "q" }));
    let firstEnded = false;
    const first = h.ctl.refresh().then(() => void (firstEnded = true));
    const second = h.ctl.refresh();
    await h.flush();
    const [older, newer] = h.calls.splice(0, 2);
    older!.resolve(listing(1));
    await h.flush();
    expect(firstEnded).toBe(false);
    newer!.resolve(listing(2));
    await Promise.all([first, second]);
    expect(h.ctl.state.get().listing.projectCount).toBe(2);
  });

  test("a failing listing keeps the last listing and shows its text", async () => {
    const h = harness();
    h.ctl.state.set((st) => ({ ...st, search: "q" }));
    const a = h.ctl.refresh();
    await h.answer("list_catalog", listing(2));
    await a;
    const b = h.ctl.refresh();
    await h.answer("list_catalog", new Error("o catálogo local ficou indisponível"));
    await b;
    expect(h.ctl.state.get()).toMatchObject({
      error: "o catálogo local ficou indisponível",
      listing: { projectCount: 2 },
      loading: false,
    });
    expect(h.banners).toEqual(["o catálogo local ficou indisponível"]);
  });

  test("a failed first synchronisation warns and is tried again on the next blank refresh", async () => {
    const h = harness();
    const a = h.ctl.refresh();
    await h.answer("list_catalog", listing(1));
    await h.answer("sync_all_ruvo_sessions", new Error("sem acesso"));
    await a;
    expect(h.warnings).toEqual([
      "Não foi possível sincronizar as sessões do Ruvo automaticamente: sem acesso. Use o botão de atualização para tentar de novo.",
    ]);
    expect(h.ctl.firstSyncDone).toBe(false);
    const b = h.ctl.refresh();
    await h.answer("list_catalog", listing(1));
    await h.answer("sync_all_ruvo_sessions", SUMMARY);
    await h.answer("list_catalog", listing(1));
    await b;
    expect(h.ctl.firstSyncDone).toBe(true);
  });

  test("search and listed preferences refresh 120 ms after the last change; other preferences do not", () => {
    const h = harness();
    h.ctl.setSearch("a");
    h.ctl.setSearch("ab");
    h.ctl.updatePrefs({ sessionSort: "created_asc" });
    expect(h.timers.map((t) => [t.ms, t.live])).toEqual([
      [120, false],
      [120, false],
      [120, true],
    ]);
    h.ctl.updatePrefs({ view: "sessions", originFilter: "ruvo", groupRecents: false });
    expect(h.timers.filter((t) => t.live)).toHaveLength(1);
    expect(JSON.parse(h.store.get("ruvo-studio:catalog-preferences")!)).toMatchObject({
      view: "sessions",
      sessionSort: "created_asc",
      version: 4,
    });
  });

  test("connect choice resets the filters and refuses while a synchronisation runs", async () => {
    const h = harness({
      scope: "projects",
      originFilter: "ruvo",
      dateRange: "7d",
      includeArchived: true,
      sessionSort: "title_asc",
    });
    h.ctl.setSearch("abc");
    const sync = h.ctl.sync();
    await expect(h.ctl.prepareConnectChoice()).rejects.toThrow(
      "A sincronização do Ruvo ainda está em andamento. Tente novamente em alguns segundos.",
    );
    await h.answer("sync_all_ruvo_sessions", SUMMARY);
    await sync;
    const prep = h.ctl.prepareConnectChoice();
    await h.answer("sync_all_ruvo_sessions", SUMMARY);
    await h.answer("list_catalog", listing(1));
    await prep;
    expect(h.ctl.state.get().search).toBe("");
    expect(h.ctl.prefs).toMatchObject({
      scope: "all",
      originFilter: "all",
      dateRange: "all",
      includeArchived: false,
      sessionSort: "title_asc",
    });
  });
  test("settles once the first listing and its synchronisation ended and no synchronisation or import runs", async () => {
    const h = harness();
    let settled = 0;
    // Nothing asked for the listing yet (the sidebar is a closed drawer): waiting asks for it.
    const first = h.ctl.whenSettled().then(() => settled++);
    expect(h.calls.map((c) => c.command)).toEqual(["list_catalog"]);
    await h.answer("list_catalog", listing(1));
    let release!: () => void;
    const importing = h.ctl.trackImport(() => new Promise<void>((r) => (release = r)));
    await h.answer("sync_all_ruvo_sessions", SUMMARY);
    await h.answer("list_catalog", listing(1));
    await h.flush();
    expect(settled).toBe(0);
    release();
    await importing;
    await first;
    expect(settled).toBe(1);
    // Settled again later: at once while idle, after a running synchronisation otherwise.
    await h.ctl.whenSettled();
    const sync = h.ctl.sync();
    void h.ctl.whenSettled().then(() => settled++);
    await h.flush();
    expect(settled).toBe(1);
    await h.answer("sync_all_ruvo_sessions", SUMMARY);
    await sync;
    await h.flush();
    expect(settled).toBe(2);
  });
  test("a wait that began while the view's refresh was pending settles when the view goes first", async () => {
    const h = harness();
    h.ctl.scheduleRefresh();
    let settled = false;
    const waiting = h.ctl.whenSettled().then(() => (settled = true));
    expect(h.calls).toEqual([]);
    // The window narrowed: the sidebar's drawer closed before its refresh ran.
    h.ctl.dispose();
    await h.answer("list_catalog", listing(1));
    await h.answer("sync_all_ruvo_sessions", SUMMARY);
    await h.answer("list_catalog", listing(1));
    await waiting;
    expect(settled).toBe(true);
    expect(h.timers.filter((t) => t.live)).toEqual([]);
  });
});

describe("pins, sections and extra folders", () => {
  test("the pinned section opens at start only with something pinned; pinning opens it", () => {
    const m = new Map([
      ["ruvo-studio:catalog-sections:v2", JSON.stringify({ pinned: true, projects: true })],
    ]);
    const mk = (prefs: object) => {
      m.set("ruvo-studio:catalog-preferences", JSON.stringify(prefs));
      return new SidebarController({
        invoke: () => new Promise(() => {}),
        now: () => 0,
        setTimer: () => 0,
        clearTimer: () => {},
        store: {
          getItem: (k) => m.get(k) ?? null,
          setItem: (k, v) => void m.set(k, v),
          removeItem: () => {},
        },
        warn: () => {},
        failAction: () => {},
      });
    };
    expect(mk({}).state.get().sections).toEqual({ projects: true, recents: false, pinned: false });
    const ctl = mk({ pinnedSessionIds: ["s1"] });
    expect(ctl.state.get().sections.pinned).toBe(true);
    ctl.setSections({ ...ctl.state.get().sections, pinned: false });
    ctl.togglePin("project", "p1");
    expect(ctl.state.get().sections.pinned).toBe(true);
    expect(ctl.prefs.pinnedProjectIds).toEqual(["p1"]);
    expect(JSON.parse(m.get("ruvo-studio:catalog-sections:v2")!)).toEqual({
      projects: true,
      recents: false,
      pinned: true,
    });

    // A project expanded (added, imported, opened) shows: a closed "Projetos" opens with it.
    ctl.setSections({ ...ctl.state.get().sections, projects: false });
    ctl.expand("p9");
    expect(ctl.state.get().sections.projects).toBe(true);
    expect(ctl.state.get().expanded.has("p9")).toBe(true);
  });

  test("adding a folder stores it before synchronising; a failed synchronisation keeps it", async () => {
    const h = harness();
    expect(await h.ctl.addExtraRoot("relative/path")).toEqual({
      refused: "Informe o caminho absoluto da pasta de sessões.",
    });
    const add = h.ctl.addExtraRoot("  /srv/sessions  ");
    expect(JSON.parse(h.store.get("ruvo-studio:catalog-preferences")!).extraSessionRoots).toEqual([
      "/srv/sessions",
    ]);
    const sync = await h.answer("sync_all_ruvo_sessions", new Error("negado"));
    expect(sync.args).toEqual({ extraRoots: ["/srv/sessions"] });
    expect(await add).toEqual({ error: "negado" });
    expect(h.ctl.prefs.extraSessionRoots).toEqual(["/srv/sessions"]);
    expect(await h.ctl.addExtraRoot("/srv/sessions")).toEqual({
      refused: "Esta pasta já está cadastrada.",
    });
    h.ctl.removeExtraRoot("/srv/sessions");
    expect(h.ctl.prefs.extraSessionRoots).toEqual([]);
  });
});
