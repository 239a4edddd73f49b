import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { CatalogActions } from "../../src/catalog-actions/actions";
import * as CT from "../../src/catalog-actions/texts";
import type { SessionController } from "../../src/session/controller";
import { SessionOpener } from "../../src/session/opener";
import { initialSessionState } from "../../src/session/state";
import type { CatalogListing } from "../../src/sidebar/model";
import { linkSession } from "../../src/sidebar/sessionLink";
import { createStore } from "../../src/ui/store";
import { connectReady, harness, settle } from "../session/harness";

const listing: CatalogListing = {
  projects: [
    {
      id: "p1",
      name: "app",
      folderPath: "/w/app",
      folderAvailable: true,
      createdAt: 0,
      updatedAt: 0,
      lastOpenedAt: 0,
      sessions: [
        {
          id: "s1",
          projectId: "p1",
          title: "Origem",
          ruvoOrigin: "roruvo",
          createdAt: 0,
          updatedAt: 0,
          lastOpenedAt: 0,
          messageCount: 0,
        },
      ],
    },
  ],
  projectCount: 1,
  sessionCount: 1,
};

function world(copying = false) {
  const state = createStore(initialSessionState());
  const controller = {
    state,
    get snapshot() {
      return state.get();
    },
  } as unknown as SessionController;
  const calls: string[] = [];
  const opener = new SessionOpener(controller, { invoke: async (c: string) => void calls.push(c) });
  const link = linkSession(
    controller,
    opener,
    () => listing,
    () => copying,
  );
  return { opener, link, calls, state };
}

describe("session link", () => {
  test("a copy made active becomes the opener's current session, so its conversation is not saved over the source", () => {
    const { opener, link } = world();
    opener.current.set({ sessionId: "s1", projectId: "p1", cwd: "/w/app" });
    expect(link.selection.get()).toEqual({ projectId: "p1", sessionId: "s1" });
    link.setActive("p1", "copy");
    expect(opener.current.get()).toEqual({ sessionId: "copy", projectId: "p1", cwd: "/w/app" });
    link.setActive("p1", null);
    expect(opener.current.get()).toBeNull();
    expect(link.activeSession()).toBeNull();
  });

  test("counts as connected only once the selected session's own runtime is current", () => {
    const { opener, link, state } = world();
    state.set((s) => ({ ...s, status: "pronto" }));
    opener.current.set({ sessionId: "s1", projectId: "p1", cwd: "/w/app" });
    expect(link.isConnected()).toBe(true);
    // Another row chosen: the previous runtime still reads as ready while the new one opens.
    link.selection.set({ projectId: "p1", sessionId: "s2" });
    expect(link.isConnected()).toBe(false);
    opener.current.set({ sessionId: "s2", projectId: "p1", cwd: "/w/app" });
    expect(link.isConnected()).toBe(true);
    state.set((s) => ({ ...s, status: "iniciando" }));
    expect(link.isConnected()).toBe(false);
  });

  test("the goal's status comes from the controller's goal state", () => {
    const { link, state } = world();
    expect(link.goalStatus()).toBeNull();
    state.set((s) => ({
      ...s,
      goalState: { schema: 1, id: "g", objective: "o", status: "validation-running" },
    }));
    expect(link.goalStatus()).toBe("validation-running");
  });

  test("opening is refused while a copy is being registered, and for a session not in the listing", async () => {
    await expect(world(true).link.openSession("p1", "s1")).rejects.toThrow(
      "A cópia ou o fork ainda está sendo registrado. Aguarde antes de trocar de sessão.",
    );
    await expect(world().link.openSession("p1", "nope")).rejects.toThrow("Sessão não encontrada.");
  });
});

describe("copying through the live controller", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const source = [
    { role: "user", content: "um" },
    { role: "assistant", content: [{ type: "text", text: "dois" }] },
  ];

  async function live() {
    const h = harness();
    h.answers.set("get_messages", (_f, generation) => ({
      success: true,
      data: {
        messages: generation === 1 ? source : [...source, { role: "user", content: "três" }],
      },
    }));
    await connectReady(h, "s1");
    const stored: { command: string; request: Record<string, unknown> }[] = [];
    const opener = new SessionOpener(h.controller, {
      invoke: async (command: string, args?: Record<string, unknown>) => {
        stored.push({ command, request: (args?.request ?? {}) as Record<string, unknown> });
        return null;
      },
    });
    opener.current.set({ sessionId: "s1", projectId: "p1", cwd: "/w/app" });
    const link = linkSession(
      h.controller,
      opener,
      () => listing,
      () => false,
    );
    const forSource = () => stored.filter((c) => c.request.sessionId === "s1");
    return { h, opener, link, stored, forSource };
  }

  test("the copy's agent file and conversation never land on the source row", async () => {
    const { h, link, stored, forSource } = await live();
    h.agentState.sessionFile = "/s/copia.jsonl";
    h.agentState.sessionId = "agent-2";
    const forked = link.forkAgentSession(null);
    await settle();
    h.emitFrame(2, { type: "ready" });
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(forked).resolves.toEqual({
      ruvoSessionId: "agent-2",
      ruvoSessionFile: "/s/copia.jsonl",
    });
    expect(forSource()).toEqual([]);

    // Once registered, the copy is current: what the controller shows is saved on the copy's row.
    link.setActive("p1", "copy");
    h.state.set((s) => ({
      ...s,
      messages: [...s.messages, { role: "user", content: "quatro" }] as never,
    }));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(forSource()).toEqual([]);
    expect(stored.find((c) => c.command === "save_session_runtime")?.request).toMatchObject({
      sessionId: "copy",
      ruvoSessionFile: "/s/copia.jsonl",
    });
    expect(
      stored.some((c) => c.command === "save_session_messages" && c.request.sessionId === "copy"),
    ).toBe(true);
  });

  test("after a failed copy the source is current again with its own runtime", async () => {
    const { h, opener, link, forSource } = await live();
    h.onStart(async (generation) => {
      if (generation === 2) throw new Error("sem cópia");
    });
    await expect(link.forkAgentSession(null)).rejects.toThrow("sem cópia");
    expect(opener.current.get()).toBeNull();
    h.onStart(null);
    const reconnecting = link.reconnectSource(
      { id: "s1", projectId: "p1", title: "Origem" },
      source,
    );
    await settle();
    h.emitStatus(2, "ready");
    h.emitFrame(2, { type: "ready" });
    await reconnecting;
    expect(opener.current.get()).toEqual({ sessionId: "s1", projectId: "p1", cwd: "/w/app" });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(
      forSource().every(
        (c) =>
          c.request.ruvoSessionFile === undefined || c.request.ruvoSessionFile === "/s/a.jsonl",
      ),
    ).toBe(true);
  });

  test("a goal notice through the controller refuses archiving and forking the session", async () => {
    const { h, link } = await live();
    link.setActive("p1", "s1");
    h.emitFrame(1, {
      type: "extension_ui_request",
      id: "n1",
      method: "setStatus",
      text: 'RUVO_RORUVO_GOAL_STATE:{"schema":1,"id":"g1","status":"active","objective":"x"}',
    });
    expect(link.goalStatus()).toBe("active");
    const refused: string[] = [];
    const invoked: string[] = [];
    const actions = new CatalogActions({
      invoke: (async (command: string) => void invoked.push(command)) as never,
      isDesktop: () => true,
      pickProjectFolder: async () => null,
      pickBackupDestination: async () => null,
      pickBackupSource: async () => null,
      dialogs: { confirm: async () => true } as never,
      session: link,
      files: { list: () => [] } as never,
      notify: () => {},
      failAction: (m) => void refused.push(m),
      beginAction: () => {},
      refresh: async () => {},
      syncAll: async () => ({}) as never,
      extraRoots: () => [],
      expandProject: () => {},
    });
    await actions.setSessionArchived(listing.projects[0]!.sessions[0]!, true);
    await actions.copySession("fork");
    expect(refused).toEqual([CT.GOAL_ARCHIVE_SESSION, CT.COPY_GOAL_BUSY]);
    expect(invoked).toEqual([]);
  });

  test("a project whose kept runtime is in a turn is busy, even when another project is open", async () => {
    const { h, link } = await live();
    link.setActive("p2", null);
    expect(link.isWorking("p1")).toBe(false);
    h.emitFrame(1, { type: "turn_start" });
    expect(link.isWorking("p1")).toBe(true);
    expect(link.isWorking("p3")).toBe(false);
    h.emitFrame(1, { type: "turn_end" });
    expect(link.isWorking("p1")).toBe(false);
  });
});
