// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test } from "vitest";
import { CatalogActions } from "../../src/catalog-actions/actions";
import { DialogHost } from "../../src/catalog-actions/Dialogs";
import { SidebarController } from "../../src/sidebar/controller";
import type { CatalogListing } from "../../src/sidebar/model";
import { Sidebar } from "../../src/sidebar/Sidebar";
import type { SessionLink } from "../../src/sidebar/sessionLink";
import { createStore } from "../../src/ui/store";
import { flush, mount } from "../shell/dom";

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

const NOW = Date.UTC(2026, 11, 14, 15);

function setup(listing: CatalogListing, stored: object = {}) {
  localStorage.setItem("ruvo-studio:catalog-preferences", JSON.stringify(stored));
  const calls: string[] = [];
  const timers: (() => void)[] = [];
  const invoke = async <R,>(command: string): Promise<R> => {
    calls.push(command);
    if (command === "list_catalog") return listing as R;
    return { imported: 0, matched: 0, skipped: 0, malformed: 0 } as R;
  };
  const ctl = new SidebarController({
    invoke,
    now: () => NOW,
    setTimer: (fn) => timers.push(fn),
    clearTimer: () => {},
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
    />,
  );
  const fire = async () => {
    await act(async () => {
      for (const t of timers.splice(0)) t();
    });
    await flush();
    await flush();
  };
  return { view, ctl, calls, opened, fire };
}

const many = (n: number): CatalogListing => ({
  projects: [
    {
      id: "p",
      name: "app",
      folderPath: "/w/app",
      folderAvailable: true,
      createdAt: NOW,
      sessions: Array.from({ length: n }, (_, i) => ({
        id: `s${i}`,
        projectId: "p",
        title: `Sessão ${i}`,
        ruvoOrigin: i % 2 ? "ruvo" : "roruvo",
        updatedAt: NOW - i * 1000,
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
    act(() => view.button("Terminal Ruvo ×").click());
    expect(view.root.querySelector(".sidebar__counts")!.textContent).toBe("1 projeto · 3 sessões");
    act(() => view.button("Sessões recentes3").click()); // open the closed section
    const row = [...view.root.querySelectorAll<HTMLButtonElement>(".session-row__main")].find((b) =>
      b.textContent?.startsWith("Sessão 1"),
    )!;
    await act(async () => row.click());
    expect(opened).toEqual(["s1"]);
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

  test("twenty thousand sessions draw only a screenful of rows", async () => {
    const { view, fire } = setup(many(20_000), { groupRecents: false });
    await fire();
    act(() => view.button("Sessões recentes20000").click());
    act(() => view.button("Ver todas as 20000 sessões").click());
    expect(view.root.querySelectorAll(".vrow").length).toBeLessThan(60);
  });
});
