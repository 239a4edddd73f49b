// @vitest-environment happy-dom
// @module-tag heavy
// The whole page over a scripted agent: a streamed reply redraws the
// conversation and nothing around it.
import { act } from "preact/test-utils";
import { afterEach, expect, it, vi } from "vitest";
import { App } from "../../src/App";
import { WiringContext } from "../../src/app/context";
import { createWiring } from "../../src/app/wiring";
import { bridge } from "../../src/host";
import type { EventHandler, HostObject } from "../../src/host/bridge";
import { UPDATE_BATCH_MS } from "../../src/messages/stream";
import { flush, mount, PAGE_WAIT, recordDrawn } from "../shell/dom";

const page = globalThis as { __VELMO_HOST__?: HostObject };

afterEach(() => {
  vi.unstubAllGlobals();
  delete page.__VELMO_HOST__;
  document.body.innerHTML = "";
});

/** The desktop host with an agent that answers its reading commands; other commands answer nothing. */
function fakeHost() {
  const listeners = new Map<string, Set<EventHandler>>();
  const emit = (event: string, payload: unknown) => {
    for (const l of listeners.get(event) ?? []) l(payload);
  };
  const replies: Record<string, unknown> = {
    get_state: { sessionFile: "/s/a.jsonl", sessionId: "agent-1", isStreaming: false },
    get_messages: { messages: [] },
    get_messages_page: { messages: [], totalMessages: 0 },
    get_branch_messages: { messages: [] },
    get_subagents: { subagents: [] },
    negotiate_protocol: { protocolVersion: 2 },
  };
  const host: HostObject = {
    platform: "linux",
    async invoke(command, args) {
      if (command === "probe_ruvo")
        return { available: true, binary: "/bin/ruvo", version: "ruvo/1", error: null };
      if (command === "start_ruvo_session") return 1;
      if (command !== "write_ruvo_frame") return null;
      const { frame, runtimeGeneration } = args as {
        frame: { id?: string; type: string };
        runtimeGeneration: number;
      };
      if (typeof frame.id === "string")
        queueMicrotask(() =>
          emit("ruvo://frame", {
            type: "response",
            id: frame.id,
            command: frame.type,
            success: true,
            data: replies[frame.type],
            runtimeGeneration,
          }),
        );
      return null;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => void listeners.get(event)!.delete(handler);
    },
  };
  return {
    host,
    frame: (f: object) => emit("ruvo://frame", { ...f, runtimeGeneration: 1 }),
    status: (status: string) => emit("ruvo://status", { status, runtimeGeneration: 1 }),
  };
}

it("redraws only the conversation for a streamed message update", async () => {
  const agent = fakeHost();
  page.__VELMO_HOST__ = agent.host;
  // The pairing record's database is not part of this page's test.
  vi.stubGlobal("indexedDB", {
    open() {
      throw new Error("sem banco");
    },
  });
  // Wide enough for the sidebar and the right-hand panel beside the conversation.
  (window as unknown as { happyDOM: { setViewport(v: object): void } }).happyDOM.setViewport({
    width: 1800,
    height: 1000,
  });
  const w = createWiring(bridge);
  const view = mount(
    <WiringContext.Provider value={w}>
      <App />
    </WiringContext.Provider>,
  );
  // The start's own connection finds no project in this empty catalogue; the test connects itself.
  await vi.waitFor(async () => {
    await flush();
    expect(w.session.snapshot.status).toBe("erro");
  }, PAGE_WAIT);
  await act(async () => {
    const generation = await w.session.connect({ cwd: "/p", sessionId: null, initialMessages: [] });
    expect(generation).toBe(1);
    agent.status("ready");
    agent.frame({ type: "ready" });
    await w.session.hydrateCurrentSession();
  });
  await flush();
  const reply = (text: string) => ({ role: "assistant", content: [{ type: "text", text }] });
  act(() => {
    agent.frame({ type: "turn_start" });
    agent.frame({ type: "message_start", message: reply("Olá") });
  });
  await act(() => new Promise((r) => setTimeout(r, UPDATE_BATCH_MS * 2)));
  // Each sidebar, bar and composer part is on the page, so a redraw of one would be seen.
  for (const part of [".sidebar", ".top-bar", ".composer", ".status-bar"])
    expect(view.root.querySelector(part), part).not.toBeNull();

  // A component Preact passes by as it was (the composer's kept element) is counted too; what
  // would draw is its panel.
  const record = recordDrawn();
  for (const text of [
    "Olá, aqui",
    "Olá, aqui vai **a resposta**",
    "Olá, aqui vai **a resposta** inteira.",
  ]) {
    act(() => agent.frame({ type: "message_update", message: reply(text) }));
    await act(() => new Promise((r) => setTimeout(r, UPDATE_BATCH_MS * 2)));
  }
  const names = record.stop();
  expect(view.root.querySelector(".conversation")!.textContent).toContain("a resposta inteira.");
  expect(names).toContain("ConversationView");
  const outside = [
    "App",
    "ShellLayout",
    "SidebarArea",
    "Sidebar",
    "SessionArea",
    "TopBar",
    "TopBarModelPicker",
    "ThinkingSelect",
    "QuotaChip",
    "ComposerPanel",
    "ComposerActions",
    "StatusBar",
    "RightPanel",
  ];
  expect(names.filter((n) => outside.includes(n))).toEqual([]);
  view.unmount();
  w.session.dispose();
});
