import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  SessionOpener,
  chooseSession,
  sessionTexts as T,
  type CatalogProject,
  type CatalogSession,
} from "../../src/session";
import { SAVE_DEBOUNCE_MS, SAVE_RETRY_DELAYS_MS } from "../../src/save";
import { harness, settle } from "./harness";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const session = (
  id: string,
  projectId: string,
  lastOpenedAt = 0,
  extra: Partial<CatalogSession> = {},
): CatalogSession => ({
  id,
  projectId,
  title: id,
  createdAt: 0,
  updatedAt: 0,
  lastOpenedAt,
  ...extra,
});
const project = (
  id: string,
  sessions: CatalogSession[],
  extra: Partial<CatalogProject> = {},
): CatalogProject => ({
  id,
  name: id,
  folderPath: `/p/${id}`,
  folderAvailable: true,
  createdAt: 0,
  updatedAt: 0,
  lastOpenedAt: 0,
  sessions,
  ...extra,
});

describe("choosing the session to open at start", () => {
  const a = project("a", [session("a1", "a", 5), session("a2", "a", 9, { archivedAt: 1 })]);
  const b = project("b", [session("b1", "b", 7)], { lastOpenedAt: 3 });
  const gone = project("gone", [session("g1", "gone", 99)], { folderAvailable: false });
  const empty = project("empty", [], { lastOpenedAt: 10 });
  const cases: {
    name: string;
    projects: CatalogProject[];
    current: string | null;
    want: [string, string | null] | null;
  }[] = [
    {
      name: "the current session while usable",
      projects: [a, b],
      current: "a1",
      want: ["a", "a1"],
    },
    {
      name: "newest live session of all usable projects",
      projects: [a, b, gone],
      current: null,
      want: ["b", "b1"],
    },
    {
      name: "an archived current session is passed over within its project",
      projects: [a, b],
      current: "a2",
      want: ["a", "a1"],
    },
    {
      name: "a new session in the newest project without sessions",
      projects: [empty, gone],
      current: null,
      want: ["empty", null],
    },
    { name: "nothing without a usable project", projects: [gone], current: null, want: null },
  ];
  it.each(cases)("$name", ({ projects, current, want }) => {
    const cur = current ? { sessionId: current, projectId: current[0], cwd: "" } : null;
    const got = chooseSession(projects, cur);
    expect(got ? [got.project.id, got.session?.id ?? null] : null).toEqual(want);
  });
});

function catalog(h: ReturnType<typeof harness>, projects: CatalogProject[]) {
  h.backend.set("list_catalog", () => ({
    projects,
    projectCount: projects.length,
    sessionCount: 0,
  }));
  h.backend.set("load_session_messages", (args) => [
    { role: "user", content: `salvo ${(args as { sessionId: string }).sessionId}` },
  ]);
}

describe("opening sessions", () => {
  it("creates the default project and its first session when the catalogue is empty, then connects", async () => {
    const h = harness();
    let projects: CatalogProject[] = [];
    catalog(h, []);
    h.backend.set("list_catalog", () => ({ projects }));
    h.backend.set("ensure_default_project", () => {
      projects = [project("def", [])];
      return "def";
    });
    h.backend.set("create_session", () => session("new", "def"));
    const opener = new SessionOpener(h.controller, { invoke: h.controller.rpc["invoke"] });
    const opened = opener.autoConnect();
    await settle(50);
    const gen = h.controller.activeGeneration ?? 1;
    h.emitFrame(gen, { type: "ready" });
    await opened;
    expect(h.calls.map((c) => c.command).filter((c) => c !== "write_ruvo_frame")).toEqual([
      "sync_all_ruvo_sessions",
      "list_catalog",
      "ensure_default_project",
      "list_catalog",
      "create_session",
      "load_session_messages",
      "mark_session_opened",
      "start_ruvo_session",
      "save_session_runtime",
    ]);
    expect(opener.current.get()).toEqual({ sessionId: "new", projectId: "def", cwd: "/p/def" });
    expect(h.controller.snapshot.status).toBe("pronto");
  });

  it("leaves the synchronisation to the sidebar's preparation and stops when that refuses", async () => {
    const h = harness();
    const pa = project("a", [session("a1", "a")]);
    catalog(h, [pa]);
    const opener = new SessionOpener(h.controller, { invoke: h.controller.rpc["invoke"] });
    let refuse = true;
    const prepared: string[] = [];
    opener.linkSidebar({
      prepareChoice: async () => {
        prepared.push("preparado");
        if (refuse) throw new Error(T.AUTO_SYNC_RUNNING);
      },
    });
    await expect(opener.autoConnect()).rejects.toThrow(T.AUTO_SYNC_RUNNING);
    expect(h.calls).toEqual([]);
    refuse = false;
    const opened = opener.autoConnect();
    await settle(50);
    h.emitFrame(h.controller.activeGeneration ?? 1, { type: "ready" });
    await opened;
    expect(prepared).toHaveLength(2);
    expect(h.commands("sync_all_ruvo_sessions")).toHaveLength(0);
    expect(opener.current.get()?.sessionId).toBe("a1");
  });

  it("brings the previous session back when the new one cannot start", async () => {
    const h = harness();
    const pa = project("a", [session("a1", "a")]);
    const pb = project("b", [session("b1", "b")]);
    catalog(h, [pa, pb]);
    const opener = new SessionOpener(h.controller, { invoke: h.controller.rpc["invoke"] });
    const first = opener.openSession(pa.sessions[0], pa);
    await settle(50);
    h.emitFrame(1, { type: "ready" });
    await first;
    h.onStart(async () => {
      throw new Error("falhou ao iniciar");
    });
    const second = opener.openSession(pb.sessions[0], pb);
    await settle(50);
    await expect(second).rejects.toThrow("falhou ao iniciar" + T.OPEN_PREVIOUS_RESTORED);
    expect(opener.current.get()?.sessionId).toBe("a1");
    // The previous runtime was reactivated from the pool, not started again.
    expect(h.commands("start_ruvo_session")).toHaveLength(2);
    expect(h.controller.activeGeneration).toBe(1);
    expect(h.controller.snapshot.statusDetail).toBe("falhou ao iniciar" + T.OPEN_PREVIOUS_RESTORED);
  });

  it("refuses a session whose project folder is gone, pointing to the project menu, and starts nothing", async () => {
    const h = harness();
    const gone = project("gone", [session("g1", "gone")], { folderAvailable: false });
    catalog(h, [gone]);
    const opener = new SessionOpener(h.controller, { invoke: h.controller.rpc["invoke"] });
    await expect(opener.openSession(gone.sessions[0], gone)).rejects.toThrow(T.OPEN_FOLDER_MISSING);
    expect(T.OPEN_FOLDER_MISSING).toContain("“Reassociar pasta”");
    expect(h.commands("start_ruvo_session")).toEqual([]);
    expect(opener.current.get()).toBeNull();
  });

  it("refuses a session of another folder while a file has unsaved edits, and lets the same folder through", async () => {
    const h = harness();
    const pa = project("a", [session("a1", "a"), session("a2", "a")]);
    const pb = project("b", [session("b1", "b")]);
    catalog(h, [pa, pb]);
    let unsaved: string | null = null;
    const shown: string[] = [];
    const opener = new SessionOpener(h.controller, {
      invoke: h.controller.rpc["invoke"],
      unsavedFiles: {
        unsavedFileName: () => unsaved,
        showFileView: () => void shown.push("files"),
      },
    });
    const first = opener.openSession(pa.sessions[0], pa);
    await settle(50);
    h.emitFrame(1, { type: "ready" });
    await first;
    unsaved = "main.ts";
    await expect(opener.openSession(pb.sessions[0], pb)).rejects.toThrow(
      "O arquivo “main.ts” tem alterações não salvas. Salve ou descarte no painel de arquivos antes de trocar de projeto.",
    );
    expect(shown).toEqual(["files"]);
    expect(opener.current.get()?.sessionId).toBe("a1");
    const same = opener.openSession(pa.sessions[1], pa);
    await settle(50);
    h.emitFrame(h.controller.activeGeneration ?? 2, { type: "ready" });
    await same;
    expect(opener.current.get()?.sessionId).toBe("a2");
  });

  it("saves the conversation and the agent identity of the current session, telling the catalogue each time", async () => {
    const h = harness();
    const pa = project("a", [session("a1", "a")]);
    catalog(h, [pa]);
    let changes = 0;
    const opener = new SessionOpener(h.controller, { invoke: h.controller.rpc["invoke"] });
    opener.linkSidebar({ onCatalogChanged: () => changes++ });
    const opened = opener.openSession(pa.sessions[0], pa);
    await settle(50);
    h.emitFrame(1, { type: "ready" });
    await opened;
    h.emitFrame(1, { type: "message_start", message: { role: "assistant", content: "resposta" } });
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    const saves = h.commands("save_session_messages");
    expect(saves.at(-1)?.args).toEqual({
      request: { sessionId: "a1", messages: [{ role: "assistant", content: "resposta" }] },
    });
    const afterFirst = changes;
    expect(afterFirst).toBeGreaterThan(0);
    h.emitFrame(1, { type: "message_start", message: { role: "assistant", content: "outra" } });
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    expect(changes).toBe(afterFirst + 1);
    expect(h.commands("save_session_runtime")[0].args).toEqual({
      request: {
        sessionId: "a1",
        ruvoSessionId: "agent-1",
        ruvoSessionFile: "/s/a.jsonl",
        title: null,
      },
    });
  });
});

describe("saving the conversation", () => {
  async function opened(h: ReturnType<typeof harness>, errors: string[] = []) {
    const pa = project("a", [session("a1", "a")]);
    const pb = project("b", [session("b1", "b")]);
    catalog(h, [pa, pb]);
    const opener = new SessionOpener(h.controller, {
      invoke: h.controller.rpc["invoke"],
      onActionError: (t) => errors.push(t),
    });
    const first = opener.openSession(pa.sessions[0], pa);
    await settle(50);
    h.emitFrame(1, { type: "ready" });
    await first;
    return { opener, pb };
  }
  const savedLists = (h: ReturnType<typeof harness>) =>
    h
      .commands("save_session_messages")
      .map(
        (c) =>
          (c.args as { request: { sessionId: string; messages: { content: unknown }[] } }).request,
      );

  it("retries a failed save and writes the latest list, reporting the failure", async () => {
    const h = harness();
    const errors: string[] = [];
    await opened(h, errors);
    let failures = 2;
    h.backend.set("save_session_messages", () => {
      if (failures-- > 0) throw new Error("disco cheio");
    });
    h.emitFrame(1, { type: "message_start", message: { role: "assistant", content: "um" } });
    h.emitFrame(1, { type: "message_end", message: { role: "assistant", content: "um" } });
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    expect(savedLists(h)).toHaveLength(1);
    // A newer list arrives while the first one is failing: only it is retried.
    h.emitFrame(1, { type: "message_start", message: { role: "user", content: "dois" } });
    await vi.advanceTimersByTimeAsync(SAVE_DEBOUNCE_MS);
    await vi.advanceTimersByTimeAsync(SAVE_RETRY_DELAYS_MS[0]);
    const lists = savedLists(h);
    expect(lists).toHaveLength(3);
    expect(lists.at(-1)).toEqual({
      sessionId: "a1",
      messages: [
        { role: "assistant", content: "um" },
        { role: "user", content: "dois" },
      ],
    });
    expect(errors).toEqual(["disco cheio", "disco cheio"]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(savedLists(h)).toHaveLength(3);
  });

  it("saves the current list at once before another session opens, never under the new session's id", async () => {
    const h = harness();
    const { opener, pb } = await opened(h);
    h.emitFrame(1, {
      type: "message_start",
      message: { role: "assistant", content: "antes de trocar" },
    });
    const second = opener.openSession(pb.sessions[0], pb);
    await settle(0);
    expect(savedLists(h)).toEqual([
      { sessionId: "a1", messages: [{ role: "assistant", content: "antes de trocar" }] },
    ]);
    await settle(50);
    h.emitFrame(2, { type: "ready" });
    await second;
    await vi.advanceTimersByTimeAsync(60_000);
    // b1 gets only its own agent history (empty here), never a1's list.
    expect(savedLists(h).slice(1)).toEqual([{ sessionId: "b1", messages: [] }]);
  });

  it("rejects an explicit save that failed, while the queue keeps the list", async () => {
    const h = harness();
    const { opener } = await opened(h);
    h.backend.set("save_session_messages", () => {
      throw new Error("sem espaço");
    });
    h.emitFrame(1, { type: "message_start", message: { role: "assistant", content: "x" } });
    await expect(opener.flushSave()).rejects.toThrow("sem espaço");
    expect(opener.saves.hasPending("a1")).toBe(true);
  });
});

describe("an agent that never becomes ready", () => {
  it("ends the opening in the error state with the readiness text", async () => {
    const h = harness();
    const pa = project("a", [session("a1", "a")]);
    catalog(h, [pa]);
    const opener = new SessionOpener(h.controller, { invoke: h.controller.rpc["invoke"] });
    const opened = opener.openSession(pa.sessions[0], pa);
    const check = expect(opened).rejects.toThrow(
      "Não foi possível carregar a sessão: O Ruvo não confirmou que a sessão está pronta dentro do prazo.",
    );
    await vi.advanceTimersByTimeAsync(20_000);
    await check;
    expect(h.controller.snapshot.status).toBe("erro");
    expect(h.written("get_state")).toHaveLength(0);
  });
});
