// @vitest-environment happy-dom
// The connection the page makes by itself at start, against the real
// sidebar controller, catalogue actions and session opener over one
// scripted back end: it waits for the first synchronisation and any import.
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { CatalogActions, type CatalogActionDeps } from "../../src/catalog-actions";
import { SessionArea } from "../../src/conversation/SessionArea";
import type { CatalogProject } from "../../src/session";
import { SidebarController } from "../../src/sidebar/controller";
import { flush, mount } from "../shell/dom";
import { harness } from "../session/harness";
import { pageServices } from "./page";

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

const WAITING = "Conectando automaticamente ao Ruvo…";
const PREPARING = "Preparando uma sessão e conectando ao Ruvo…";
const SYNC_WARNING =
  "Não foi possível sincronizar as sessões do Ruvo automaticamente: montagem lenta. Use o botão de atualização para tentar de novo.";
const SUMMARY = { imported: 0, matched: 0, skipped: 0, malformed: 0 };

const PROJECT: CatalogProject = {
  id: "a",
  name: "a",
  folderPath: "/p/a",
  folderAvailable: true,
  createdAt: 0,
  updatedAt: 0,
  lastOpenedAt: 0,
  sessions: [
    { id: "a1", projectId: "a", title: "a1", createdAt: 0, updatedAt: 0, lastOpenedAt: 0 },
  ],
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// The page as `live` wires it: the sidebar's first listing is started the
// way its view starts it, and each synchronisation waits for the test.
function page() {
  const h = harness();
  const syncs: ReturnType<typeof deferred<unknown>>[] = [];
  h.backend.set("sync_all_ruvo_sessions", () => {
    const d = deferred<unknown>();
    syncs.push(d);
    return d.promise;
  });
  h.backend.set("list_catalog", () => ({ projects: [PROJECT], projectCount: 1, sessionCount: 1 }));
  h.backend.set("load_session_messages", () => []);
  const invoke = h.controller.rpc["invoke"] as CatalogActionDeps["invoke"];
  const warnings: string[] = [];
  const sidebar = new SidebarController({
    invoke,
    now: () => 1_000,
    setTimer: () => 0,
    clearTimer: () => {},
    store: null,
    warn: (m) => void warnings.push(m),
    failAction: (m) => void warnings.push(m),
  });
  const opener = h.opener({ invoke });
  opener.linkSidebar({
    prepareChoice: () => sidebar.prepareConnectChoice(),
    catalogSettled: () => sidebar.whenSettled(),
  });
  const actions = new CatalogActions({
    invoke,
    notify: () => {},
    failAction: (m) => void warnings.push(m),
    beginAction: () => {},
    refresh: () => sidebar.refresh(),
    syncAll: () => sidebar.sync(),
    trackImport: (job) => sidebar.trackImport(job),
    extraRoots: () => [],
    expandProject: () => {},
  } as Partial<CatalogActionDeps> as CatalogActionDeps);
  void sidebar.refresh();
  const view = mount(
    <SessionArea controller={h.controller} opener={opener} desktop={true} {...pageServices()} />,
  );
  const starts = () => h.commands("start_ruvo_session").length;
  /** Lets the page run, then plays the agent's ready frame for a runtime that started. */
  async function run() {
    for (let i = 0; i < 10; i += 1) await flush();
    // Generations count up from 1 with each start.
    const gen = h.controller.activeGeneration ?? starts();
    if (gen > 0 && h.controller.snapshot.status === "iniciando") {
      act(() => {
        h.emitStatus(gen, "ready");
        h.emitFrame(gen, { type: "ready" });
      });
      for (let i = 0; i < 10; i += 1) await flush();
    }
  }
  const failed = () =>
    view.root.querySelector(".failure-banner") !== null || h.controller.snapshot.status === "erro";
  return { h, view, syncs, sidebar, opener, actions, warnings, starts, run, failed };
}

describe("automatic connection at start", () => {
  it("waits for the first synchronisation, saying so and offering no call to connect, then connects once; another call meanwhile joins the wait", async () => {
    const p = page();
    await p.run();
    expect(p.syncs).toHaveLength(1);
    expect(p.starts()).toBe(0);
    expect(p.view.text()).toContain(WAITING);
    expect(p.failed()).toBe(false);
    const shown = `${p.view.text()} ${p.view.root.querySelector("textarea")?.placeholder}`;
    for (const untrue of [
      "Conectar ao Ruvo",
      "Primeiro acesso",
      "Conecte uma sessão",
      "desconectado",
    ])
      expect(shown).not.toContain(untrue);
    void p.opener.autoConnect();
    await p.run();
    expect(p.starts()).toBe(0);
    expect(p.failed()).toBe(false);

    p.syncs[0]!.resolve(SUMMARY);
    await flush();
    await flush();
    expect(p.view.text()).toContain(PREPARING);
    await p.run();
    expect(p.starts()).toBe(1);
    expect(p.syncs).toHaveLength(1);
    expect(p.opener.current.get()?.sessionId).toBe("a1");
    expect(p.h.controller.snapshot.status).toBe("pronto");
    expect(p.view.text()).not.toContain(WAITING);
    expect(p.warnings).toEqual([]);
  });

  it("goes on after a failed synchronisation: a warning, then one connection", async () => {
    const p = page();
    await p.run();
    p.syncs[0]!.reject(new Error("montagem lenta"));
    await p.run();
    // The connection's own try of the synchronisation, which fails alike.
    expect(p.syncs).toHaveLength(2);
    p.syncs[1]!.reject(new Error("montagem lenta"));
    await p.run();
    expect(p.warnings[0]).toBe(SYNC_WARNING);
    expect(p.warnings.every((w) => w === SYNC_WARNING)).toBe(true);
    expect(p.starts()).toBe(1);
    expect(p.opener.current.get()?.sessionId).toBe("a1");
    expect(p.failed()).toBe(false);
  });

  it("waits for an import, and a synchronisation of every folder, the user started during the wait", async () => {
    const p = page();
    const imported = deferred<unknown>();
    p.h.backend.set("import_ruvo_sessions", () => imported.promise);
    await p.run();
    const importing = p.actions.importForProject("a");
    const syncingAll = p.actions.syncAll();
    await p.run();
    expect(p.syncs).toHaveLength(2);
    p.syncs[0]!.resolve(SUMMARY);
    await p.run();
    expect(p.starts()).toBe(0);
    p.syncs[1]!.resolve(SUMMARY);
    await p.run();
    expect(p.starts()).toBe(0);
    expect(p.view.text()).toContain(WAITING);
    imported.resolve(SUMMARY);
    await importing;
    await syncingAll;
    await p.run();
    expect(p.starts()).toBe(1);
    expect(p.opener.current.get()?.sessionId).toBe("a1");
    expect(p.failed()).toBe(false);
  });

  it("gives way to a session the user opened during the wait", async () => {
    const p = page();
    await p.run();
    const opened = p.opener.openSession(PROJECT.sessions[0]!, PROJECT);
    await p.run();
    await opened;
    expect(p.starts()).toBe(1);
    p.syncs[0]!.resolve(SUMMARY);
    await p.run();
    // Not opened a second time.
    expect(p.h.commands("load_session_messages")).toHaveLength(1);
    expect(p.starts()).toBe(1);
    expect(p.h.controller.snapshot.status).toBe("pronto");
  });

  // The user's opening still loading when the start's wait ends, whether it began before the
  // start's run did (the page still probing the agent) or during its wait.
  it.each([
    ["before the start's run began", false],
    ["during the start's wait", true],
  ])("gives way to a session the user opened %s, still loading", async (_when, afterStart) => {
    const p = page();
    const other = { ...PROJECT.sessions[0]!, id: "a2", title: "a2", lastOpenedAt: 0 };
    const project = { ...PROJECT, sessions: [PROJECT.sessions[0]!, other] };
    p.h.backend.set("list_catalog", () => ({
      projects: [project],
      projectCount: 1,
      sessionCount: 2,
    }));
    const loading = deferred<unknown>();
    p.h.backend.set("load_session_messages", () => loading.promise);
    if (afterStart) await p.run();
    const opened = p.opener.openSession(other, project);
    await p.run();
    p.syncs[0]!.resolve(SUMMARY);
    await p.run();
    loading.resolve([]);
    await p.run();
    await opened;
    expect(p.h.commands("load_session_messages")).toHaveLength(1);
    expect(p.starts()).toBe(1);
    expect(p.opener.current.get()?.sessionId).toBe("a2");
    expect(p.h.controller.snapshot.status).toBe("pronto");
  });

  it("after a failed connection, Tentar conexão novamente connects", async () => {
    const p = page();
    let projects: CatalogProject[] = [];
    p.h.backend.set("list_catalog", () => ({
      projects,
      projectCount: projects.length,
      sessionCount: 0,
    }));
    p.h.backend.set("ensure_default_project", () => {
      throw new Error("sem pasta padrão");
    });
    await p.run();
    p.syncs[0]!.resolve(SUMMARY);
    await p.run();
    expect(p.failed()).toBe(true);
    expect(p.h.controller.snapshot.statusDetail).toBe("sem pasta padrão");
    projects = [PROJECT];
    act(() => p.view.button("Tentar conexão novamente").click());
    await p.run();
    expect(p.starts()).toBe(1);
    expect(p.opener.current.get()?.sessionId).toBe("a1");
    expect(p.h.controller.snapshot.status).toBe("pronto");
    expect(p.syncs).toHaveLength(1);
  });
});
