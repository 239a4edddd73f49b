// @vitest-environment happy-dom
// @module-tag heavy
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test, vi } from "vitest";
import { CatalogActions } from "../../src/catalog-actions/actions";
import { DialogHost } from "../../src/catalog-actions/Dialogs";
import { SidebarController } from "../../src/sidebar/controller";
import type { CatalogListing } from "../../src/sidebar/model";
import { ShellLayoutContext, type ShellLayoutControls } from "../../src/shell/Layout";
import { Sidebar } from "../../src/sidebar/Sidebar";
import type { SessionLink } from "../../src/sidebar/sessionLink";
import { createStore } from "../../src/ui/store";
import { flush, mount } from "../shell/dom";

// Counts the sidebar's row building: the work a search key must wait for.
const built = vi.hoisted(() => ({ rows: 0 }));
vi.mock("../../src/sidebar/rows", async (original) => {
  const m = await original<typeof import("../../src/sidebar/rows")>();
  return {
    ...m,
    buildRows: (...args: Parameters<typeof m.buildRows>) => {
      built.rows++;
      return m.buildRows(...args);
    },
  };
});

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

const NOW = Date.UTC(2026, 11, 14, 15);

/** The listing the back end answers: one for every query, or one per query. */
type Lister = CatalogListing | ((query: unknown) => CatalogListing);

function setup(listing: Lister, stored: object = {}, layout: ShellLayoutControls | null = null) {
  localStorage.setItem("ruvo-studio:catalog-preferences", JSON.stringify(stored));
  const calls: string[] = [];
  const timers: { fn: () => void }[] = [];
  const queries: unknown[] = [];
  const invoke = async <R,>(command: string, args?: Record<string, unknown>): Promise<R> => {
    calls.push(command);
    if (command === "list_catalog") queries.push((args?.request as { query?: unknown })?.query);
    if (command === "list_catalog") {
      const query = (args?.request as { query?: unknown })?.query;
      return (typeof listing === "function" ? listing(query) : listing) as R;
    }
    return { imported: 0, matched: 0, skipped: 0, malformed: 0 } as R;
  };
  const ctl = new SidebarController({
    invoke,
    now: () => NOW,
    setTimer: (fn) => {
      const t = { fn };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      const i = timers.indexOf(t as { fn: () => void });
      if (i >= 0) timers.splice(i, 1);
    },
    store: localStorage,
    warn: () => {},
    failAction: () => {},
  });
  const opened: string[] = [];
  const selection = createStore({
    projectId: null as string | null,
    sessionId: null as string | null,
  });
  const link: SessionLink = {
    selection,
    isWorking: () => false,
    working: createStore<ReadonlySet<number>>(new Set()),
    activeProjectId: () => selection.get().projectId,
    activeSession: () => null,
    isConnected: () => false,
    goalStatus: () => null,
    messages: () => [],
    openSession: async (p, s) => {
      opened.push(s);
      selection.set({ projectId: p, sessionId: s });
    },
    saveActiveMessages: async () => {},
    disconnect: async () => {},
    openNextIn: async () => false,
    clearConversation: () => {},
    setActive: (p, s) => selection.set({ projectId: p, sessionId: s }),
    forkAgentSession: async () => ({ ruvoSessionId: null, ruvoSessionFile: null }),
    reconnectSource: async () => {},
    setCopyInFlight: () => {},
  };
  const actions = new CatalogActions({
    invoke,
    isDesktop: () => true,
    pickProjectFolder: async () => null,
    pickBackupDestination: async () => null,
    pickBackupSource: async () => null,
    dialogs: new DialogHost(),
    session: link,
    files: { unsavedFileName: () => null, showFileView: () => {} },
    notify: () => {},
    failAction: () => {},
    beginAction: () => {},
    refresh: () => ctl.refresh(),
    syncAll: () => ctl.sync(),
    extraRoots: () => [],
    expandProject: () => {},
  });
  const view = mount(
    <ShellLayoutContext.Provider value={layout}>
      <Sidebar
        ctl={ctl}
        actions={actions}
        link={link}
        desktop={true}
        pickSessionFolder={async () => null}
        onOpenSettings={() => {}}
        agentPath={null}
        notify={() => {}}
        failAction={() => {}}
        now={() => NOW}
      />
    </ShellLayoutContext.Provider>,
  );
  const fire = async () => {
    await act(async () => {
      for (const t of timers.splice(0)) t.fn();
    });
    await flush();
    await flush();
  };
  return { view, ctl, calls, queries, opened, fire, link };
}

const many = (n: number): CatalogListing => ({
  projects: [
    {
      id: "p",
      name: "app",
      folderPath: "/w/app",
      folderAvailable: true,
      createdAt: NOW,
      updatedAt: NOW,
      lastOpenedAt: 0,
      sessions: Array.from({ length: n }, (_, i) => ({
        id: `s${i}`,
        projectId: "p",
        title: `Sessão ${i}`,
        ruvoOrigin: i % 2 ? "ruvo" : "roruvo",
        createdAt: 0,
        updatedAt: NOW - i * 1000,
        lastOpenedAt: 0,
        messageCount: 0,
      })),
    },
  ],
  projectCount: 1,
  sessionCount: n,
});

describe("sidebar view", () => {
  test("loads, counts after the origin filter, and opens a session from the recent list", async () => {
    const { view, calls, opened, fire } = setup(many(3), { originFilter: "ruvo" });
    expect(view.text()).toContain("Carregando projetos e sessões…");
    await fire();
    expect(calls.slice(0, 1)).toEqual(["list_catalog"]);
    expect(view.root.querySelector(".sidebar__counts")!.textContent).toBe("1 projeto · 1 sessão");
    expect(view.button("Filtros (1 ativos)")).toBeTruthy();
    act(() => view.button("Terminal Ruvo").click());
    expect(view.root.querySelector(".sidebar__counts")!.textContent).toBe("1 projeto · 3 sessões");
    act(() => view.button("Sessões recentes3").click()); // open the closed section
    const row = [...view.root.querySelectorAll<HTMLButtonElement>(".session-row__main")].find((b) =>
      b.textContent?.startsWith("Sessão 1"),
    )!;
    await act(async () => row.click());
    expect(opened).toEqual(["s1"]);
  });

  test("a narrow window's drawer closes once a session is picked or started from it", async () => {
    for (const drawers of [true, false]) {
      const asked: boolean[] = [];
      const layout: ShellLayoutControls = {
        drawers,
        sidebarVisible: true,
        panelVisible: false,
        panelAvailable: false,
        setSidebarOpen: (open) => asked.push(open),
        setPanelOpen: () => {},
      };
      const { view, link, opened, fire } = setup(many(2), {}, layout);
      await fire();
      act(() => view.button("Sessões recentes2").click());
      const row = [...view.root.querySelectorAll<HTMLButtonElement>(".session-row__main")].find(
        (b) => b.textContent?.startsWith("Sessão 1"),
      )!;
      await act(async () => row.click());
      expect(opened).toEqual(["s1"]);
      act(() => link.setActive("p", "s1"));
      act(() => view.root.querySelector<HTMLButtonElement>(".sidebar__new")!.click());
      act(() => view.button("Ações do projeto app").click());
      act(() => view.button("Nova sessão").click());
      expect(asked).toEqual(drawers ? [false, false, false] : []);
      document.body.innerHTML = "";
      localStorage.clear();
    }
  });

  test("the project menu lists its actions and pins the project", async () => {
    const { view, ctl, fire } = setup(many(1), {});
    await fire();
    act(() => view.button("Projetos1").click());
    act(() => view.button("Ações do projeto app").click());
    const items = [...view.root.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent);
    expect(items).toEqual([
      "Fixar projeto",
      "Importar sessões do Ruvo",
      "Nova sessão",
      "Renomear projeto",
      "Reassociar pasta",
      "Arquivar projeto",
      "Excluir do catálogo",
    ]);
    act(() => view.button("Fixar projeto").click());
    expect(ctl.prefs.pinnedProjectIds).toEqual(["p"]);
    expect(view.root.querySelector('[role="menu"]')).toBeNull();
  });

  test("the search field shows each key at once; the rows and the listing wait for the pause", async () => {
    const { view, queries, fire } = setup(many(2_000), {});
    await fire();
    const field = view.root.querySelector<HTMLInputElement>(".sidebar__search input")!;
    const rows = () => view.root.querySelector(".sidebar__list")!.textContent;
    const [rowsBefore, builtBefore, listedBefore] = [rows(), built.rows, queries.length];
    for (const text of ["S", "Se", "Ses", "Sessão 7"]) {
      act(() => {
        field.value = text;
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
      expect(view.root.querySelector<HTMLInputElement>(".sidebar__search input")!.value).toBe(text);
    }
    expect(view.button("Limpar busca")).toBeTruthy();
    expect([rows(), built.rows, queries.length]).toEqual([rowsBefore, builtBefore, listedBefore]);
    await fire();
    expect(queries.slice(listedBefore)).toEqual(["Sessão 7"]);
    expect(built.rows).toBeGreaterThan(builtBefore);
    expect(rows()).not.toBe(rowsBefore);
  });

  test("a search that hides the active project leaves it in the footer and under Nova sessão", async () => {
    const none: CatalogListing = { projects: [], projectCount: 0, sessionCount: 0 };
    const { view, ctl, link, fire } = setup((query) => (query === "zzz" ? none : many(1)));
    await fire();
    await act(async () => link.openSession("p", "s0"));
    const footer = () => view.root.querySelector(".sidebar__footer")!.textContent;
    const newSession = () => view.root.querySelector(".sidebar__new")!.getAttribute("title");
    expect([footer(), newSession()]).toEqual(["app/w/app", "Nova sessão em app"]);

    act(() => ctl.setSearch("zzz"));
    await fire();
    expect(view.root.querySelector(".sidebar__counts")!.textContent).toBe("0 projetos · 0 sessões");
    expect([footer(), newSession()]).toEqual(["app/w/app", "Nova sessão em app"]);

    // A project no longer active is not kept.
    act(() => link.setActive(null, null));
    expect([footer(), newSession()]).toEqual([
      "Ambiente localRuvo não detectado",
      "Escolha uma pasta para começar",
    ]);
  });

  test("twenty thousand sessions draw only a screenful of rows", async () => {
    const { view, fire } = setup(many(20_000), { groupRecents: false });
    await fire();
    act(() => view.button("Sessões recentes20000").click());
    act(() => view.button("Ver todas as 20000 sessões").click());
    expect(view.root.querySelectorAll(".vrow").length).toBeLessThan(60);
  });
});
