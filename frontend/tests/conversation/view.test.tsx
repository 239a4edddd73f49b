// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ConversationView } from "../../src/conversation/ConversationView";
import { UiRequestDialog } from "../../src/conversation/UiRequestDialog";
import type { UiAnswer } from "../../src/session";
import { flush, mount } from "../shell/dom";
import { connectReady, harness } from "../session/harness";
import { pageServices } from "./page";

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
  vi.useRealTimers();
});

function type(el: HTMLTextAreaElement | HTMLInputElement, value: string) {
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
function key(el: Element, k: string, extra: KeyboardEventInit = {}) {
  act(() => {
    el.dispatchEvent(
      new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra }),
    );
  });
}

/** An opener whose current session is already open. */
function openerOn(h: ReturnType<typeof harness>) {
  const opener = h.opener();
  opener.current.set({ sessionId: "s1", projectId: "p1", cwd: "/p" });
  return opener;
}

/** The conversation view over the harness's controller, with the page's services. */
const mountView = (h: ReturnType<typeof harness>) =>
  mount(
    <ConversationView
      controller={h.controller}
      opener={openerOn(h)}
      hasSession={true}
      {...pageServices()}
    />,
  );

describe("conversation view", () => {
  it("says a pending connection's progress once, in the empty conversation", async () => {
    const h = harness();
    let release!: () => void;
    h.onStart(() => new Promise<void>((r) => (release = r)));
    const view = mountView(h);
    const connecting = h.controller.connect({ cwd: "/p", initialMessages: [] });
    await flush();
    const progress = h.controller.snapshot.statusDetail;
    expect(progress).not.toBe("");
    const text = view.root.textContent!;
    expect(text.split(progress)).toHaveLength(2);
    expect(view.root.querySelector(".conv-empty")!.textContent).toContain(progress);
    expect(view.root.querySelector(".conversation__status")!.textContent).toBe("");
    release();
    await connecting;
  });

  it("sends on Enter, shows the streamed answer, and stops with Parar", async () => {
    const h = harness();
    const gen = await connectReady(h);
    const view = mountView(h);
    const input = view.root.querySelector("textarea")!;
    const statusLine = () => view.root.querySelector(".conversation__status")!.textContent;
    expect(statusLine()).toContain("pronta para receber instruções");
    type(input, "olá");
    key(input, "Enter", { shiftKey: true });
    expect(h.written("prompt")).toHaveLength(0);
    key(input, "Enter");
    await flush();
    expect(h.written("prompt")[0].frame.message).toBe("olá");
    expect(input.value).toBe("");
    // The ready text from the reading does not stay up once the prompt is sent.
    expect(statusLine()).toBe("Velmo está gerando uma resposta");
    act(() => h.emitFrame(gen, { type: "turn_start" }));
    act(() => {
      h.emitFrame(gen, {
        type: "message_start",
        message: { role: "assistant", content: [{ type: "text", text: "Oi" }] },
      });
      h.emitFrame(gen, {
        type: "message_update",
        message: { role: "assistant", content: [{ type: "text", text: "Oi, tudo bem?" }] },
      });
      // Updates are batched; the end applies them at once.
      h.emitFrame(gen, {
        type: "message_end",
        message: { role: "assistant", content: [{ type: "text", text: "Oi, tudo bem?" }] },
      });
    });
    const shown = [...view.root.querySelectorAll(".message")].map((m) => [
      m.getAttribute("data-role"),
      m.textContent,
    ]);
    expect(shown).toEqual([
      ["user", "olá"],
      ["assistant", "Oi, tudo bem?"],
    ]);
    act(() => view.button("Parar").click());
    await flush();
    expect(h.written("abort")).toHaveLength(1);
    h.controller.dispose();
  });

  it("keeps the draft and says why when the prompt was refused", async () => {
    const h = harness();
    await connectReady(h);
    h.answers.set("prompt", () => ({ success: false, error: "ocupado" }));
    const view = mountView(h);
    const input = view.root.querySelector("textarea")!;
    type(input, "tente");
    key(input, "Enter");
    await flush();
    await flush();
    expect(input.value).toBe("tente");
    expect(view.root.querySelector(".composer__error")?.textContent).toBe(
      "A mensagem não foi enviada. O rascunho foi mantido; você pode tentar novamente. ocupado",
    );
    expect(view.root.querySelector("[role=alert].failure-banner")).not.toBeNull();
    h.controller.dispose();
  });

  it("times a goal's turn from its hidden prompt and, between turns, names the goal, not a ready session", async () => {
    const h = harness();
    const t = (s: number) => 1_800_000_000_000 + s * 1000;
    const history: Record<string, unknown>[] = [
      { role: "user", content: "primeiro", timestamp: t(0) },
      { role: "assistant", content: [{ type: "text", text: "Resposta." }], timestamp: t(1) },
    ];
    h.answers.set("get_messages", () => ({ success: true, data: { messages: [...history] } }));
    const gen = await connectReady(h);
    const view = mountView(h);
    const seen = () => [
      view.root.querySelector(".conv-times span")?.textContent,
      view.root.querySelector(".conversation__status")!.textContent,
    ];
    const ready = "Ruvo conectado. A sessão está pronta para receber instruções.";
    expect(seen()).toEqual(["Última resposta em 1s", ready]);
    const goal = (status: string) =>
      act(() =>
        h.emitFrame(gen, {
          type: "extension_ui_request",
          id: `n-${status}`,
          method: "notify",
          message: `RUVO_RORUVO_GOAL_STATE:${JSON.stringify({ schema: 1, id: "g", status, objective: "o" })}`,
        }),
      );
    // A goal started half a minute later: its first turn answers the continuation prompt at once.
    goal("active");
    history.push(
      {
        role: "user",
        content:
          "Este é um objetivo persistente do Velmo. Trabalhe no projeto aberto, execute as validações relevantes e não pare após apenas planejar.\nOBJETIVO: o",
        timestamp: t(30),
      },
      { role: "assistant", content: [{ type: "text", text: "Passo um." }], timestamp: t(32) },
    );
    const turn = async () => {
      act(() => h.emitFrame(gen, { type: "turn_start" }));
      act(() => h.emitFrame(gen, { type: "turn_end" }));
      await flush();
    };
    await turn();
    expect(seen()).toEqual(["Última resposta em 2s", "Objetivo em execução."]);
    // Paused, the session is ready again.
    goal("paused");
    await turn();
    expect(seen()).toEqual(["Última resposta em 2s", ready]);
    h.controller.dispose();
  });
});

describe("interaction dialog", () => {
  const cases: {
    name: string;
    req: Record<string, unknown>;
    act: (root: HTMLElement) => void;
    want: UiAnswer;
  }[] = [
    {
      name: "confirm answers confirmed",
      req: { id: "c", method: "confirm" },
      act: (root) =>
        [...root.querySelectorAll("button")].find((b) => b.textContent === "Confirmar")!.click(),
      want: { confirmed: true },
    },
    {
      name: "select starts on the first option",
      req: {
        id: "s",
        method: "select",
        options: ["um", "dois"],
        optionDetails: [{ description: "primeiro" }],
      },
      act: (root) =>
        [...root.querySelectorAll("button")].find((b) => b.textContent === "Confirmar")!.click(),
      want: { value: "um" },
    },
    {
      name: "input sends its default value on Enter",
      req: { id: "i", method: "input", defaultValue: "padrão" },
      act: (root) => key(root.querySelector("input")!, "Enter"),
      want: { value: "padrão" },
    },
    {
      name: "Escape cancels",
      req: { id: "e", method: "editor", value: "x" },
      act: (root) => key(root.querySelector("textarea")!, "Escape"),
      want: { cancelled: true },
    },
  ];
  it.each(cases)("$name", ({ req, act: run, want }) => {
    const answers: [string, UiAnswer][] = [];
    const view = mount(
      <UiRequestDialog request={req as never} respond={(id, a) => answers.push([id, a])} />,
    );
    act(() => run(view.root));
    expect(answers).toEqual([[req.id, want]]);
  });

  it("shows the confirm warning and option descriptions, and cancels after the request's time-out", () => {
    vi.useFakeTimers();
    const answers: UiAnswer[] = [];
    const view = mount(
      <UiRequestDialog
        request={{
          id: "t",
          method: "select",
          options: ["a"],
          optionDetails: [{ description: "desc A" }],
          timeout: 2000,
        }}
        respond={(_, a) => answers.push(a)}
      />,
    );
    expect(view.text()).toContain("O Ruvo precisa de uma resposta");
    expect(view.text()).toContain("desc A");
    act(() => {
      vi.advanceTimersByTime(2000);
    });
    expect(answers).toEqual([{ cancelled: true }]);
    const confirm = mount(
      <UiRequestDialog request={{ id: "c", method: "confirm" }} respond={() => {}} />,
    );
    expect(confirm.text()).toContain("Confirmação");
    expect(confirm.text()).toContain("Nenhuma ação foi aprovada automaticamente.");
  });
});
