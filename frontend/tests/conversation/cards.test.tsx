// @vitest-environment happy-dom
// The conversation view with the activity view's cards, fed by a controller that a scripted
// agent drives, and the ways the display reaches the composer, the files and
// the fork.
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { ActivityView } from "../../src/conversation/ActivityView";
import { ConversationView } from "../../src/conversation/ConversationView";
import { MessageLinks, PATH_NOT_IN_PROJECT, type LinkDeps } from "../../src/display";
import { KEY_INTERRUPTED_TURNS } from "../../src/storage/keys";
import { createSignal } from "../../src/ui/signal";
import { flush, mount } from "../shell/dom";
import { connectReady, harness } from "../session/harness";
import { pageServices } from "./page";

beforeEach(() => localStorage.clear());
afterEach(() => {
  document.body.innerHTML = "";
});

// What the conversation hands to the composer and the files panel.
const signals = { composerText: createSignal<string>(), filesChanged: createSignal<void>() };
const inserted: string[] = [];
let filesChangedCount = 0;
signals.composerText.listen((text) => inserted.push(text));
signals.filesChanged.listen(() => filesChangedCount++);
const page = pageServices();

function view(
  h: ReturnType<typeof harness>,
  extra: { onFork?: (id: string) => void; links?: LinkDeps } = {},
) {
  const opener = h.opener();
  return mount(
    <>
      <ConversationView
        controller={h.controller}
        opener={opener}
        hasSession={true}
        signals={signals}
        onFork={extra.onFork}
        links={extra.links ? new MessageLinks(extra.links) : page.links}
        composerHost={page.composerHost}
      />
      <ActivityView
        controller={h.controller}
        warn={(message) => page.feedback.show("warning", message)}
      />
    </>,
  );
}

const card = (root: HTMLElement, label: string) =>
  root.querySelector(`section[aria-label="${label}"]`) as HTMLElement | null;

describe("cards beside the conversation", () => {
  it("follow the agent's frames: activity steps, subagents and context usage", async () => {
    const h = harness();
    h.answers.set("get_state", () => ({
      success: true,
      data: {
        sessionId: "agent-1",
        sessionFile: "/s/a.jsonl",
        isStreaming: false,
        contextUsage: { percent: 42.4, tokens: 12345 },
        autoCompactionEnabled: true,
      },
    }));
    h.answers.set("get_subagents", () => ({
      success: true,
      data: {
        subagents: [
          { id: "sa1", agent: "revisor", status: "started", progress: { message: "lendo src" } },
          { id: "x", status: "running" },
        ],
      },
    }));
    const gen = await connectReady(h);
    const m = view(h);
    await flush();
    const ctx = card(m.root, "Contexto")!;
    expect(ctx.textContent).toContain("42,4%");
    expect(ctx.textContent).toContain("12.345 tokens em uso");
    const sub = card(m.root, "Agentes delegados")!;
    expect(sub.textContent).toContain("Ao vivo");
    expect(sub.textContent).toContain("1 em andamento");
    expect(sub.textContent).toContain("Executando");
    expect(sub.textContent).toContain("lendo src");

    act(() => {
      h.emitFrame(gen, { type: "turn_start" });
      h.emitFrame(gen, {
        type: "tool_execution_start",
        toolCallId: "c1",
        toolName: "bash",
        args: { command: "npm test" },
      });
    });
    const act1 = card(m.root, "Atividade")!;
    expect(act1.querySelector(".act-headline")!.textContent).toBe("Velmo está trabalhando");
    const parts = [...act1.querySelectorAll(".act-step button > span")].map((e) => e.textContent);
    expect(parts).toEqual(["Executando comando", "npm test", "em andamento"]);
    const refreshes = filesChangedCount;
    act(() => h.emitFrame(gen, { type: "tool_execution_end", toolCallId: "c1", isError: true }));
    expect(card(m.root, "Atividade")!.querySelector(".act-step")!.textContent).toContain("falhou");
    // Only a finished step of a tool that may write files asks the files panel to read again.
    act(() => {
      h.emitFrame(gen, {
        type: "tool_execution_start",
        toolCallId: "c2",
        toolName: "read",
        args: { path: "a.ts" },
      });
      h.emitFrame(gen, { type: "tool_execution_end", toolCallId: "c2" });
    });
    expect(filesChangedCount).toBe(refreshes);
    act(() => {
      h.emitFrame(gen, {
        type: "tool_execution_start",
        toolCallId: "c3",
        toolName: "edit",
        args: { path: "a.ts" },
      });
      h.emitFrame(gen, { type: "tool_execution_end", toolCallId: "c3" });
    });
    expect(filesChangedCount).toBe(refreshes + 1);
    act(() => h.emitFrame(gen, { type: "tool_execution_start", toolCallId: "c4", toolName: "ls" }));
    expect(filesChangedCount).toBe(refreshes + 1);
    h.controller.dispose();
  });

  it("keep the agent's last error lines in the diagnostics card after the session is gone", async () => {
    const h = harness();
    const gen = await connectReady(h);
    const m = view(h);
    await flush();
    expect(card(m.root, "Diagnóstico do processo")).toBeNull();
    act(() => h.emitStderr(gen, "panic: sem memória"));
    await act(() => h.controller.disconnect());
    expect(card(m.root, "Contexto")).toBeNull();
    expect(card(m.root, "Diagnóstico do processo")!.textContent).toBe(
      "Diagnóstico do processopanic: sem memória",
    );
    h.controller.dispose();
  });

  it("show a subagent's transcript: the last 80 messages, texts cut, replaced on reset", async () => {
    const h = harness();
    h.answers.set("get_subagents", () => ({
      success: true,
      data: { subagents: [{ id: "sa1", agent: "revisor", status: "running" }] },
    }));
    let page: Record<string, unknown> = {
      nextByte: 500,
      messages: Array.from({ length: 120 }, (_, i) => ({
        role: i % 2 ? "assistant" : "user",
        content: `m${i}` + (i === 119 ? "x".repeat(5_000) : ""),
      })),
    };
    h.answers.set("get_subagent_messages", () => ({ success: true, data: page }));
    await connectReady(h);
    const m = view(h);
    await flush();
    act(() => m.button("Ver transcript").click());
    await flush();
    let shown = [...m.root.querySelectorAll(".sub-msg")].map((e) => e.textContent!);
    expect(shown).toHaveLength(80);
    expect(shown[0]).toBe("m40");
    expect(shown[79]).toHaveLength(4_000);
    expect(m.text()).toContain(
      "Trecho local do Ruvo; até 80 mensagens e 4.000 caracteres por mensagem.",
    );
    page = { nextByte: 10, reset: true, messages: [{ role: "assistant", content: "novo" }] };
    act(() => m.button("Ver transcript").click());
    act(() => m.button("Ver transcript").click());
    await flush();
    shown = [...m.root.querySelectorAll(".sub-msg")].map((e) => e.textContent!);
    expect(shown).toEqual(["novo"]);
    // Malformed pages are refused with their reason, keeping what was shown.
    for (const [bad, reason] of [
      [[1, 2], "O Ruvo devolveu um transcript de subagente inválido."],
      [{ nextByte: -1, messages: [] }, "O Ruvo devolveu um cursor inválido para o transcript."],
      [{ nextByte: 20 }, "O Ruvo não devolveu mensagens no transcript do subagente."],
    ] as const) {
      page = bad as unknown as Record<string, unknown>;
      act(() => m.button("Ver transcript").click());
      act(() => m.button("Ver transcript").click());
      await flush();
      expect(h.controller.snapshot.subagentTranscripts.sa1).toMatchObject({
        error: reason,
        nextByte: 10,
      });
      expect(m.text()).toContain(reason);
    }
    expect(h.controller.snapshot.subagentTranscripts.sa1.messages.map((x) => x.content)).toEqual([
      "novo",
    ]);
    h.controller.dispose();
  });

  it("send compaction and the auto-compaction switch to the agent, and say why they failed", async () => {
    const h = harness();
    h.answers.set("compact", () => ({ success: true, data: {} }));
    let refuse = true;
    h.answers.set("set_auto_compaction", (f) =>
      refuse
        ? { success: false, error: "recusado" }
        : { success: true, data: { enabled: f.enabled } },
    );
    await connectReady(h);
    const m = view(h);
    await flush();
    act(() => m.button("Compactar agora").click());
    await flush();
    expect(h.written("compact")).toHaveLength(1);
    const sw = m.root.querySelector("input[role=switch]") as HTMLInputElement;
    expect(sw.checked).toBe(false);
    act(() => sw.click());
    await flush();
    expect(h.written("set_auto_compaction").map((w) => w.frame.enabled)).toEqual([true]);
    expect(sw.checked).toBe(false);
    const { feedback } = page;
    onTestFinished(() => feedback.dismiss());
    expect(feedback.store.get().feedback).toEqual({
      kind: "warning",
      message: expect.stringContaining("recusado"),
    });
    refuse = false;
    act(() => sw.click());
    await flush();
    expect(sw.checked).toBe(true);
    h.controller.dispose();
  });

  it("store the cancelled step of an interrupted run for the agent session", async () => {
    const h = harness();
    const gen = await connectReady(h);
    const m = view(h);
    await flush();
    act(() => {
      h.emitFrame(gen, { type: "turn_start" });
      h.emitFrame(gen, {
        type: "tool_execution_start",
        toolCallId: "c1",
        toolName: "read",
        args: { path: "a.ts" },
      });
    });
    const stopping = h.controller.abort();
    act(() => {
      h.emitFrame(gen, { type: "tool_execution_end", toolCallId: "c1" });
      h.emitFrame(gen, { type: "turn_end" });
    });
    await stopping;
    await flush();
    const stored = JSON.parse(localStorage.getItem(KEY_INTERRUPTED_TURNS)!);
    expect(stored).toEqual([
      {
        sessionId: "agent-1",
        savedAt: expect.any(Number),
        activity: expect.objectContaining({ id: "c1", state: "cancelled", summary: "a.ts" }),
      },
    ]);
    expect(card(m.root, "Atividade")!.querySelector(".act-headline")!.textContent).toBe(
      "Execução interrompida",
    );
    h.controller.dispose();
  });

  it("show the stored interrupted run of a session read with no run and no steps, and forget it when a run starts", async () => {
    const step = {
      id: "abort-1",
      toolName: "Geração da resposta",
      state: "cancelled",
      summary: "Turno interrompido antes da resposta ficar completa.",
      startedAt: 1,
    };
    localStorage.setItem(
      KEY_INTERRUPTED_TURNS,
      JSON.stringify([{ sessionId: "agent-1", savedAt: 1, activity: step }]),
    );
    const h = harness();
    const gen = await connectReady(h);
    const m = view(h);
    await flush();
    const a = card(m.root, "Atividade")!;
    expect(a.querySelector(".act-headline")!.textContent).toBe("Execução interrompida");
    expect(a.textContent).toContain("Turno interrompido antes da resposta ficar completa.");
    act(() => h.emitFrame(gen, { type: "turn_start" }));
    await flush();
    expect(JSON.parse(localStorage.getItem(KEY_INTERRUPTED_TURNS)!)).toEqual([]);
    h.controller.dispose();
  });
});

describe("from the display to the rest of the window", () => {
  const reply = {
    role: "assistant",
    entryId: "e2",
    content: [
      {
        type: "text",
        text: "Abra `src/app.ts:12` ou `/etc/hosts`; docs em https://docs.example/x.",
      },
    ],
  };

  async function withReply(extra: Parameters<typeof view>[1] = {}) {
    const h = harness();
    h.answers.set("get_messages", () => ({
      success: true,
      data: { messages: [{ role: "user", content: "oi", entryId: "e1" }, reply] },
    }));
    await connectReady(h);
    const m = view(h, extra);
    await flush();
    return { h, m };
  }

  it("opens project paths and addresses through the host, refuses outside paths, and forks from a message", async () => {
    const links = {
      invoke: vi.fn(async () => null),
      openExternal: vi.fn(async () => {}),
      warn: vi.fn(),
    };
    const onFork = vi.fn();
    const { h, m } = await withReply({ links, onFork });
    const paths = [...m.root.querySelectorAll<HTMLButtonElement>("button.md-path")];
    act(() => paths[0].click());
    await flush();
    expect(links.invoke).toHaveBeenCalledWith("open_project_location", {
      root: "/p",
      relativePath: "src/app.ts",
    });
    act(() => paths[1].click());
    expect(links.warn).toHaveBeenCalledWith(PATH_NOT_IN_PROJECT);
    expect(links.invoke).toHaveBeenCalledTimes(1);
    // The address is drawn once, as a link in the reply.
    const listed = [...m.root.querySelectorAll<HTMLAnchorElement>(".conv-assistant a[href]")];
    expect(listed.map((a) => a.getAttribute("href"))).toEqual(["https://docs.example/x"]);
    act(() => listed[0].click());
    expect(links.openExternal).toHaveBeenCalledWith("https://docs.example/x");
    const forks = [...m.root.querySelectorAll<HTMLButtonElement>("button.conv-fork")];
    act(() => forks[forks.length - 1].click());
    expect(onFork).toHaveBeenCalledWith("e2");
    h.controller.dispose();
  });

  it("puts a selection action's text and the example prompts into the composer", async () => {
    const { h, m } = await withReply();
    const text = m.root.querySelector(".conv-assistant p")!.firstChild!;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, 4);
    const sel = window.getSelection()!;
    sel.removeAllRanges();
    sel.addRange(range);
    act(() => {
      m.root
        .querySelector(".conv-assistant p")!
        .dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    });
    const before = inserted.length;
    act(() => m.button("Encurtar").click());
    expect(inserted.slice(before)).toEqual([
      "Encurte este trecho sem perder as ideias essenciais.\n\n> Abra\n\n",
    ]);
    h.controller.dispose();

    const h2 = harness();
    await connectReady(h2);
    const empty = view(h2);
    await flush();
    act(() => empty.button("Encontre e corrija o teste que está falhando.").click());
    expect(inserted.slice(before)).toEqual([
      "Encurte este trecho sem perder as ideias essenciais.\n\n> Abra\n\n",
      "Encontre e corrija o teste que está falhando.",
    ]);
    h2.controller.dispose();
  });
});
