// @vitest-environment happy-dom
// @module-tag heavy
// The composer on screen against the scripted agent: drafts, attachments
// (picker, window drops), menus, sends now and queued, and the safety
// record of a send nobody confirmed.
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ComposerPanel, type RoutedSend } from "../../src/composer/ComposerPanel";
import { RoutingController } from "../../src/routing/controller";
import type { ComposerHost } from "../../src/composer/host";
import type { DragEvent } from "../../src/host/services";
import { isConnected, type SessionOpener } from "../../src/session";
import { promptFingerprint } from "../../src/composer";
import { STILL_OPENING } from "../../src/composer/texts";
import {
  KEY_AUTO_ROUTING,
  KEY_PROMPT_ATTEMPTS,
  KEY_PROMPT_QUEUES,
  KEY_SESSION_DRAFTS,
} from "../../src/storage";
import { createSignal } from "../../src/ui/signal";
import { useStore } from "../../src/ui/store";
import { connectReady, harness } from "../session/harness";
import { flush, mount, recordDrawn } from "../shell/dom";
import { counter, MemoryStore } from "./memoryStore";

afterEach(() => {
  document.body.innerHTML = "";
});

type H = ReturnType<typeof harness>;

function fakeHost(overrides: Partial<ComposerHost> = {}) {
  const drag: { handler: ((e: DragEvent) => void) | null } = { handler: null };
  // Frames are drawn when the test says; hiding the page calls every hide handler.
  const timers = new Set<{ fn: () => void }>();
  const hide = new Set<() => void>();
  const host: ComposerHost = {
    store: new MemoryStore(),
    now: () => 5_000,
    afterFrame: (fn) => {
      const t = { fn };
      timers.add(t);
      return () => void timers.delete(t);
    },
    onHide: (fn) => {
      hide.add(fn);
      return () => void hide.delete(fn);
    },
    newId: counter("id-"),
    desktop: () => true,
    invoke: async () => null,
    onDrag: (handler) => {
      drag.handler = handler;
      return () => {
        drag.handler = null;
      };
    },
    readDropped: async () => {
      throw new Error("sem arquivo");
    },
    extractPdf: async () => ({ pageCount: 1, pages: ["texto do pdf"] }),
    beginAction: () => {},
    ...overrides,
  };
  const drawFrame = () =>
    act(() => {
      for (const t of [...timers]) {
        timers.delete(t);
        t.fn();
      }
    });
  const hidePage = () => act(() => [...hide].forEach((fn) => fn()));
  return { host, drag, store: host.store as MemoryStore, timers, drawFrame, hidePage };
}

function openerFor(h: H, sessionId = "s1") {
  const opener = h.opener();
  if (sessionId) opener.current.set({ sessionId, projectId: "p1", cwd: "/proj" });
  return opener;
}

// What the conversation hands over: text for the draft, and the agent's file changes.
const composerText = createSignal<string>();
const filesChanged = createSignal<void>();
const newSessionFocus = createSignal<void>();

function Screen({
  h,
  opener,
  host,
  send,
}: {
  h: H;
  opener: SessionOpener;
  host: ComposerHost;
  send?: RoutedSend;
}) {
  const s = useStore(h.controller.state);
  const current = useStore(opener.current);
  return (
    <ComposerPanel
      controller={h.controller}
      opener={opener}
      hasSession={current !== null}
      connected={isConnected(s.status)}
      starting={s.status === "iniciando"}
      running={s.status === "executando"}
      stop={() => h.controller.abort()}
      host={host}
      inserts={composerText.listen}
      filesChanged={filesChanged.listen}
      focusRequests={newSessionFocus.listen}
      send={send}
    />
  );
}

async function setup(
  options: {
    sessionId?: string;
    host?: Partial<ComposerHost>;
    store?: MemoryStore;
    send?: (h: H) => RoutedSend;
  } = {},
) {
  const h = harness();
  await connectReady(h);
  const fake = fakeHost({ ...options.host, ...(options.store ? { store: options.store } : {}) });
  const opener = openerFor(h, options.sessionId ?? "s1");
  const view = mount(<Screen h={h} opener={opener} host={fake.host} send={options.send?.(h)} />);
  const input = () => view.root.querySelector<HTMLTextAreaElement>(".composer__input")!;
  return {
    h,
    opener,
    view,
    ...fake,
    input,
    type(value: string) {
      act(() => {
        const el = input();
        el.value = value;
        el.setSelectionRange(value.length, value.length);
        el.dispatchEvent(new Event("input", { bubbles: true }));
      });
    },
    key(k: string, extra: KeyboardEventInit = {}) {
      act(() => {
        input().dispatchEvent(
          new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...extra }),
        );
      });
    },
    async pick(files: File[]) {
      const el = view.root.querySelector<HTMLInputElement>("input[type=file].composer__file")!;
      Object.defineProperty(el, "files", { value: files, configurable: true });
      act(() => {
        el.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settleUi();
    },
    chips: () =>
      [...view.root.querySelectorAll(".composer__attachments [data-attachment-name]")].map((e) =>
        e.getAttribute("data-attachment-name"),
      ),
    error: () => view.root.querySelector(".composer__error")?.textContent ?? null,
    prompts: () => h.written("prompt").map((w) => w.frame),
    dispose: () => h.controller.dispose(),
  };
}

async function settleUi() {
  for (let i = 0; i < 4; i++) await flush();
}

const file = (name: string, body: string | Uint8Array<ArrayBuffer>, type = "") =>
  new File([body], name, { type });

describe("drafts", () => {
  it("stores the text per session, restores it when the session opens again, and keeps text typed before any session", async () => {
    const t = await setup({ sessionId: "" });
    t.type("antes da sessão");
    expect(t.timers.size).toBe(0);
    act(() => t.opener.current.set({ sessionId: "s1", projectId: "p1", cwd: "/proj" }));
    expect(t.input().value).toBe("antes da sessão");
    expect(JSON.parse(t.store.data.get(KEY_SESSION_DRAFTS)!)).toEqual({ s1: "antes da sessão" });
    expect(t.view.text()).toContain("Rascunho salvo neste dispositivo");

    act(() => t.opener.current.set({ sessionId: "s2", projectId: "p1", cwd: "/proj" }));
    expect(t.input().value).toBe("");
    t.type("da outra");
    act(() => t.opener.current.set({ sessionId: "s1", projectId: "p1", cwd: "/proj" }));
    expect(t.input().value).toBe("antes da sessão");
    expect(JSON.parse(t.store.data.get(KEY_SESSION_DRAFTS)!)).toEqual({
      s1: "antes da sessão",
      s2: "da outra",
    });
    t.dispose();
  });

  it("stores a typed draft after the frame that shows it, and at once when the session changes, the page is hidden or a send starts", async () => {
    const t = await setup();
    const stored = () => JSON.parse(t.store.data.get(KEY_SESSION_DRAFTS) ?? "{}");
    for (const text of ["o", "ol", "olá"]) t.type(text);
    // Every key is shown at once; one store waits for the frame and nothing is stored before it.
    expect(t.input().value).toBe("olá");
    expect(t.timers.size).toBe(1);
    expect(stored()).toEqual({});
    t.drawFrame();
    expect(stored()).toEqual({ s1: "olá" });
    expect(t.view.text()).toContain("Rascunho salvo neste dispositivo");

    t.type("olá mundo");
    t.hidePage();
    expect(stored()).toEqual({ s1: "olá mundo" });
    t.type("olá mundo!");
    act(() => t.opener.current.set({ sessionId: "s2", projectId: "p1", cwd: "/proj" }));
    expect(stored()).toEqual({ s1: "olá mundo!" });
    t.type("da outra");
    t.type("");
    // A cleared field removes the draft, after its frame.
    t.drawFrame();
    expect(stored()).toEqual({ s1: "olá mundo!" });
    t.type("enviar já");
    t.key("Enter");
    await settleUi();
    expect(t.timers.size).toBe(0);
    expect(t.prompts().map((f) => f.message)).toEqual(["enviar já"]);
    // A store left from before the send must not bring the sent text back.
    t.drawFrame();
    expect(stored()).toEqual({ s1: "olá mundo!" });
    t.dispose();
  });

  it.each([
    ["straight to the new session", ["s-new"]],
    ["through a moment with no session", [null, "s-new"]],
  ])(
    "text typed while a new session opens goes with it, not into the shown session's draft (%s)",
    async (_path, opening) => {
      const t = await setup();
      const stored = () => JSON.parse(t.store.data.get(KEY_SESSION_DRAFTS) ?? "{}");
      t.type("rascunho de s1");
      t.drawFrame();
      act(() => newSessionFocus.emit());
      expect(t.input().value).toBe("");
      expect(document.activeElement).toBe(t.input());
      for (const text of ["pri", "primeira ideia"]) t.type(text);
      t.drawFrame();
      expect(stored()).toEqual({ s1: "rascunho de s1" });
      // Sent now, it would go to the session still shown.
      t.key("Enter");
      await settleUi();
      expect(t.prompts()).toEqual([]);
      expect(t.error()).toBe(STILL_OPENING);
      for (const sessionId of opening)
        act(() =>
          t.opener.current.set(sessionId ? { sessionId, projectId: "p1", cwd: "/proj" } : null),
        );
      expect(t.input().value).toBe("primeira ideia");
      expect(stored()).toEqual({ s1: "rascunho de s1", "s-new": "primeira ideia" });
      act(() => t.opener.current.set({ sessionId: "s1", projectId: "p1", cwd: "/proj" }));
      expect(t.input().value).toBe("rascunho de s1");
      t.dispose();
    },
  );

  it("takes text handed over by the conversation once, after what was typed", async () => {
    const t = await setup();
    t.type("Meu rascunho");
    act(() => composerText.emit("Sobre este trecho da resposta:\n\n> linha"));
    expect(t.input().value).toBe("Meu rascunho\n\nSobre este trecho da resposta:\n\n> linha");
    expect(JSON.parse(t.store.data.get(KEY_SESSION_DRAFTS)!).s1).toBe(t.input().value);
    t.type("");
    act(() => composerText.emit("Explique"));
    expect(t.input().value).toBe("Explique");
    t.dispose();
  });
});

describe("typing", () => {
  // The components drawn while `fn` runs, by name.
  function drawn(fn: () => void): string[] {
    const record = recordDrawn();
    try {
      fn();
    } catch (err) {
      record.stop();
      throw err;
    }
    return record.stop();
  }

  it("draws nothing for a key that changes only the text and caret, and draws what a key does change", async () => {
    const t = await setup();
    const keyUp = () =>
      act(() => {
        t.input().dispatchEvent(new KeyboardEvent("keyup", { key: "a", bubbles: true }));
      });
    // The first key wakes the send button.
    expect(drawn(() => t.type("o"))).toContain("ComposerActions");
    expect(
      drawn(() => {
        for (const text of ["ol", "olá", "olá /", "olá /g", "olá\n"]) {
          t.key(text.at(-1)!);
          t.type(text);
          keyUp();
        }
      }),
    ).toEqual([]);
    expect(t.input().value).toBe("olá\n");
    expect(t.view.root.querySelector<HTMLButtonElement>(".composer__send")!.disabled).toBe(false);
    // A slash at a line's start opens the menu, the keys of its word narrow it, a blank closes it.
    expect(drawn(() => t.type("olá\n/"))).toContain("SuggestionMenu");
    expect(t.view.root.querySelectorAll("[role=option]")).toHaveLength(6);
    t.type("olá\n/x");
    expect(t.view.root.querySelector("[role=option]")).toBeNull();
    t.type("olá\n/goal");
    expect(t.view.root.querySelectorAll("[role=option]")).toHaveLength(6);
    t.type("olá\n/goal ");
    expect(t.view.root.querySelector("[role=option]")).toBeNull();
    expect(drawn(() => t.type("olá\n/goal x"))).toEqual([]);
    // Storing the draft shows its mark; emptying the field hides it and puts the button to sleep.
    expect(drawn(() => t.drawFrame())).toContain("ComposerActions");
    expect(t.view.text()).toContain("Rascunho salvo neste dispositivo");
    expect(drawn(() => t.type(""))).toContain("ComposerActions");
    expect(t.view.text()).not.toContain("Rascunho salvo neste dispositivo");
    expect(t.view.root.querySelector<HTMLButtonElement>(".composer__send")!.disabled).toBe(true);
    t.dispose();
  });
});

describe("attachments", () => {
  it("keeps eight files, refuses the ninth with its text, and sends a text file's block with the trimmed text", async () => {
    const t = await setup();
    const nine = Array.from({ length: 9 }, (_, i) => file(`n${i + 1}.txt`, `conteúdo ${i + 1}`));
    await t.pick(nine);
    expect(t.chips()).toEqual(nine.slice(0, 8).map((f) => f.name));
    expect(t.error()).toBe("Limite de 8 arquivos por mensagem.");

    // Removing chips leaves the one that goes.
    for (let i = 2; i <= 8; i++) act(() => t.view.button(`Remover n${i}.txt`).click());
    expect(t.chips()).toEqual(["n1.txt"]);
    t.type("  Leia  ");
    t.key("Enter");
    await settleUi();
    expect(t.prompts().map((f) => [f.message, f.images])).toEqual([
      ["Leia\n\nArquivo anexado: n1.txt\n\n~~~~txt\nconteúdo 1\n~~~~", []],
    ]);
    expect(t.chips()).toEqual([]);
    t.dispose();
  });

  it.each([
    ["an empty file", [file("vazio.txt", "")], "vazio.txt está vazio."],
    [
      "an unknown format",
      [file("app.bin", "x", "application/octet-stream")],
      "app.bin: formato não compatível. Use imagem, PDF ou arquivo de texto.",
    ],
    [
      "a file over 12 MB",
      [file("grande.log", new Uint8Array(12 * 1024 * 1024 + 1))],
      "grande.log excede o limite de 12 MB.",
    ],
  ])("refuses %s", async (_n, files, text) => {
    const t = await setup();
    await t.pick(files);
    expect(t.chips()).toEqual([]);
    expect(t.error()).toBe(text);
    t.dispose();
  });

  it("sends an image alone as the fixed request with the image", async () => {
    const t = await setup();
    await t.pick([file("tela.png", new Uint8Array([1, 2, 3]), "image/png")]);
    expect(t.view.root.querySelector<HTMLImageElement>(".composer__chip img")?.src).toBe(
      "data:image/png;base64,AQID",
    );
    act(() => t.view.root.querySelector<HTMLButtonElement>(".composer__send")!.click());
    await settleUi();
    expect(t.prompts().map((f) => [f.message, f.images])).toEqual([
      [
        "Analise os arquivos anexados e responda ao pedido.",
        [{ type: "image", mimeType: "image/png", data: "AQID" }],
      ],
    ]);
    t.dispose();
  });

  it("attaches a pasted image and leaves a plain-text paste to the text area", async () => {
    const t = await setup();
    const paste = (files: File[], types: string[]) => {
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "clipboardData", { value: { files, types } });
      act(() => {
        t.input().dispatchEvent(event);
      });
      return event;
    };
    expect(paste([], ["text/plain"]).defaultPrevented).toBe(false);
    expect(
      paste([file("print.png", new Uint8Array([9]), "image/png")], ["Files"]).defaultPrevented,
    ).toBe(true);
    await settleUi();
    expect(t.chips()).toEqual(["print.png"]);
    t.dispose();
  });

  it("attaches files dropped on the window through the host's one-time read, and reports what it refuses", async () => {
    const reads: string[] = [];
    const t = await setup({
      host: {
        readDropped: async (path) => {
          reads.push(path);
          if (path === "/home/u/pasta") throw new Error("O item arrastado não é um arquivo.");
          return { name: "notas.md", mimeType: "text/markdown", data: btoa("# notas"), size: 7 };
        },
      },
    });
    act(() => t.drag.handler!({ kind: "over", paths: ["/home/u/notas.md"], position: null }));
    act(() =>
      t.drag.handler!({
        kind: "drop",
        paths: ["/home/u/notas.md", "/home/u/pasta"],
        position: { x: 1, y: 2 },
      }),
    );
    await settleUi();
    expect(reads).toEqual(["/home/u/notas.md", "/home/u/pasta"]);
    expect(t.chips()).toEqual(["notas.md"]);
    expect(t.error()).toBe("O item arrastado não é um arquivo.");
    t.dispose();
  });

  it("says why drops cannot work when the listener cannot be registered", async () => {
    const t = await setup({
      host: {
        onDrag: () => {
          throw new Error("evento recusado");
        },
      },
    });
    expect(t.error()).toBe("Não foi possível ativar o arraste de arquivos: evento recusado");
    t.dispose();
  });
});

describe("menus", () => {
  it("offers the goal shortcuts on a leading slash; arrows move, Enter inserts without sending, Escape closes", async () => {
    const t = await setup();
    t.type("/");
    const options = () =>
      [...t.view.root.querySelectorAll("[role=option]")].map(
        (o) => o.querySelector(".composer__option-label")!.textContent,
      );
    expect(options()).toEqual([
      "/goal start",
      "/goal status",
      "/goal pause",
      "/goal continue",
      "/goal stop",
      "/goal validate",
    ]);
    t.key("ArrowDown");
    t.key("Enter");
    // The picked command ends with a blank: the argument typed next stays a word of its own.
    expect(t.input().value).toBe("/goal status ");
    expect(t.prompts()).toHaveLength(0);
    t.type("/goal st");
    expect(options()).toEqual([]);
    t.type("texto\n/");
    expect(options()).toHaveLength(6);
    t.key("Escape");
    expect(options()).toEqual([]);
    t.dispose();
  });

  it("suggests project files for an @ mention from the folder listing and inserts the chosen path", async () => {
    const listings: Record<string, unknown[]> = {
      "": [
        { name: "src", relative_path: "src", kind: "directory" },
        { name: "README.md", relative_path: "README.md", kind: "markdown" },
        { name: "logo.png", relative_path: "logo.png", kind: "image" },
      ],
      src: [{ name: "readme.ts", relative_path: "src/readme.ts", kind: "text" }],
    };
    const calls: unknown[] = [];
    const t = await setup({
      host: {
        invoke: async (name, args) => {
          calls.push([name, args]);
          return {
            path: args.relativePath ?? "",
            entries: listings[(args.relativePath as string) ?? ""],
            truncated: false,
          };
        },
      },
    });
    t.type("veja @rea");
    await settleUi();
    const options = () =>
      [...t.view.root.querySelectorAll("[role=option]")].map((o) => o.textContent);
    expect(options()).toEqual(["README.md", "src/readme.ts"]);
    expect(calls).toEqual([
      ["list_project_files", { root: "/proj" }],
      ["list_project_files", { root: "/proj", relativePath: "src" }],
    ]);
    // The caret moved back into the mention's word (a click, an arrow key) opens the menu there.
    t.type("veja @rea fim");
    expect(options()).toEqual([]);
    act(() => {
      t.input().setSelectionRange(9, 9);
      t.input().dispatchEvent(new KeyboardEvent("keyup", { key: "ArrowLeft", bubbles: true }));
    });
    expect(options()).toEqual(["README.md", "src/readme.ts"]);
    t.type("veja @rea");
    t.key("ArrowDown");
    t.key("Enter");
    expect(t.input().value).toBe("veja @src/readme.ts ");
    // The index is built once per project, and again after the agent changed files.
    t.type("e @R");
    await settleUi();
    expect(calls).toHaveLength(2);
    act(() => filesChanged.emit());
    await settleUi();
    expect(calls).toHaveLength(4);
    t.dispose();
  });
});

describe("sending now", () => {
  it("a route that could not be applied leaves no unconfirmed attempt and keeps the draft", async () => {
    const routed = new MemoryStore();
    routed.data.set(
      KEY_AUTO_ROUTING,
      JSON.stringify({ enabled: true, models: { light: "x/novo", standard: "", complex: "" } }),
    );
    const classified: string[] = [];
    const t = await setup({
      send: (h) => {
        h.answers.set("set_model", () => ({ success: false, error: "modelo indisponível" }));
        h.answers.set("set_thinking_level", () => ({ success: true }));
        const routing = new RoutingController<unknown>({
          session: h.controller.state,
          models: () => [{ provider: "x", id: "novo" }],
          classify: async (r) => {
            classified.push(r.prompt);
            return {
              tier: "light",
              proposedTier: "light",
              benchmarkCategory: "",
              durationMs: 1,
              model: "",
              source: "vav",
            };
          },
          benchmarks: async () => ({ stale: false }),
          setModel: (p, id) => h.controller.changeModel(p, id),
          setThinking: (l) => h.controller.changeThinking(l),
          sendPrompt: (p) => h.controller.sendPrompt(p),
          workerRouting: null,
          warn: () => {},
          newId: counter("r-"),
          now: () => 1,
          store: routed,
        });
        return (p, images, text) => routing.send(p, images, text);
      },
    });
    await t.pick([file("notas.txt", "conteúdo")]);
    t.type("  Refatore o módulo  ");
    t.key("Enter");
    await settleUi();
    expect(classified).toEqual(["Refatore o módulo\nArquivos anexados: notas.txt"]);
    expect(t.error()).toContain(
      "Não consegui aplicar a rota automática; a mensagem não foi enviada. modelo indisponível",
    );
    expect(t.prompts()).toEqual([]);
    expect(t.store.data.get(KEY_PROMPT_ATTEMPTS)).toBe("{}");
    expect(t.view.root.querySelector(".composer__uncertain")).toBeNull();
    expect(t.input().value).toBe("  Refatore o módulo  ");
    expect(t.chips()).toEqual(["notas.txt"]);
    t.dispose();
  });

  it("after an unconfirmed send, blocks the session and the same text until the user checked the history", async () => {
    const t = await setup();
    const send = vi
      .spyOn(t.h.controller, "sendPrompt")
      .mockRejectedValueOnce(new Error("tempo esgotado"));
    t.type("Rode os testes");
    t.key("Enter");
    await settleUi();
    expect(t.error()).toBe(
      "Não foi possível confirmar o envio. O Ruvo pode ter recebido o prompt. Confira o histórico da sessão antes de reenviar para evitar duplicidade. tempo esgotado",
    );
    expect(t.input().value).toBe("Rode os testes");
    expect(t.view.text()).toContain("O envio anterior ficou sem confirmação");
    expect(t.view.root.querySelector<HTMLButtonElement>(".composer__send")!.disabled).toBe(true);

    // Another text is refused too while the attempt stands.
    t.type("Outra coisa");
    t.key("Enter");
    await settleUi();
    expect(t.error()).toContain(
      "Há um envio anterior sem confirmação nesta sessão. Atualize o histórico e resolva esse envio antes de enviar outra mensagem.",
    );
    expect(t.input().value).toBe("Outra coisa");
    expect(send).toHaveBeenCalledTimes(1);

    t.type("Rode os testes");
    act(() => t.view.button("Atualizar histórico").click());
    await settleUi();
    act(() => t.view.button("Histórico conferido; permitir reenvio").click());
    expect(t.view.text()).toContain(
      "Nova tentativa liberada depois de atualizar o histórico. Revise o rascunho antes de enviar.",
    );
    expect(t.view.root.querySelector(".composer__send")!.textContent).toBe("Reenviar");
    t.key("Enter");
    await settleUi();
    expect(send).toHaveBeenCalledTimes(2);
    expect(t.prompts().map((f) => f.message)).toEqual(["Rode os testes"]);
    expect(t.store.data.get(KEY_PROMPT_ATTEMPTS)).toBe("{}");
    expect(t.store.data.get(KEY_SESSION_DRAFTS)).toBe("{}");
    t.dispose();
  });

  it("after a reload, a stored attempt reads as unconfirmed; confirming it as received clears the matching draft", async () => {
    const store = new MemoryStore();
    store.data.set(KEY_SESSION_DRAFTS, JSON.stringify({ s1: "Publique a versão" }));
    const attempt = {
      id: "a1",
      sessionId: "s1",
      createdAt: 1,
      fingerprint: promptFingerprint("Publique a versão"),
      attachmentCount: 2,
      state: "sending",
    };
    store.data.set(KEY_PROMPT_ATTEMPTS, JSON.stringify({ s1: attempt }));
    const t = await setup({ store });
    expect(t.input().value).toBe("Publique a versão");
    const notice = t.view.root.querySelector(".composer__uncertain")!.textContent;
    expect(notice).toContain(
      "O Ruvo pode ter recebido esta mensagem. Atualize o histórico e confira a conversa antes de decidir; o Velmo não vai reenviar sozinho.",
    );
    expect(notice).toContain(
      "Este envio tinha 2 anexo(s). Reanexe os arquivos originais antes de liberar uma nova tentativa.",
    );
    t.key("Enter");
    await settleUi();
    expect(t.prompts()).toHaveLength(0);

    act(() => t.view.button("Já aparece no histórico · concluir").click());
    expect(t.input().value).toBe("");
    expect(t.view.text()).toContain(
      "Envio confirmado como já recebido. A fila da sessão foi liberada.",
    );
    expect(t.view.root.querySelector(".composer__uncertain")).toBeNull();
    expect(JSON.parse(store.data.get(KEY_PROMPT_ATTEMPTS)!)).toEqual({});
    t.dispose();
  });

  it("refuses a resolution whose removal cannot be stored and stays blocked", async () => {
    const store = new MemoryStore();
    const attempt = {
      id: "a1",
      sessionId: "s1",
      createdAt: 1,
      fingerprint: promptFingerprint("x"),
      attachmentCount: 0,
      state: "uncertain",
    };
    store.data.set(KEY_PROMPT_ATTEMPTS, JSON.stringify({ s1: attempt }));
    const t = await setup({ store });
    store.failWrite = (k) => k === KEY_PROMPT_ATTEMPTS;
    act(() => t.view.button("Conferi · liberar reenvio").click());
    expect(t.error()).toBe(
      "Não consegui salvar a resolução no dispositivo. O envio continua bloqueado para evitar duplicidade.",
    );
    expect(t.view.root.querySelector(".composer__uncertain")).not.toBeNull();
    t.dispose();
  });

  it("sends once while the agent has not answered, yet lets the user queue meanwhile", async () => {
    const t = await setup();
    t.h.answers.set("prompt", () => undefined);
    t.type("uma vez");
    t.key("Enter");
    t.type("uma vez");
    t.key("Enter");
    await settleUi();
    expect(t.prompts().map((f) => f.message)).toEqual(["uma vez"]);
    expect(t.error()).toBeNull();
    act(() => t.view.button("Na fila").click());
    t.type("em seguida");
    t.key("Enter");
    expect(
      JSON.parse(t.store.data.get(KEY_PROMPT_QUEUES)!).s1.map((p: { text: string }) => p.text),
    ).toEqual(["em seguida"]);
    t.dispose();
  });

  it("prefixes guidance while a goal is active", async () => {
    const t = await setup();
    act(() =>
      t.h.state.set((s) => ({
        ...s,
        goalState: { schema: 1, id: "g", objective: "o", status: "active" },
      })),
    );
    expect(t.input().placeholder).toBe("Oriente o objetivo em andamento…");
    t.type("foque nos testes");
    expect(t.view.root.querySelector(".composer__send")!.textContent).toBe("Enviar orientação");
    t.key("Enter");
    await settleUi();
    expect(t.prompts().map((f) => f.message)).toEqual([
      "[Orientação do usuário ao objetivo] foque nos testes",
    ]);
    t.dispose();
  });
});

describe("queue", () => {
  async function running() {
    const t = await setup();
    const gen = t.h.controller["gate"].activeGeneration!;
    act(() => t.h.emitFrame(gen, { type: "turn_start" }));
    expect(t.h.controller.snapshot.status).toBe("executando");
    act(() => t.view.button("Na fila").click());
    return { t, gen };
  }
  const queued = (store: MemoryStore) =>
    JSON.parse(store.data.get(KEY_PROMPT_QUEUES) ?? "{}").s1 ?? [];

  it("queues while a run streams and sends the first prompt once the session is ready again", async () => {
    const { t, gen } = await running();
    t.type("depois disso");
    expect(t.view.root.querySelector(".composer__send")!.textContent).toBe("Adicionar à fila");
    t.key("Enter");
    expect(queued(t.store).map((p: { text: string }) => p.text)).toEqual(["depois disso"]);
    expect(t.input().value).toBe("");
    expect(t.prompts()).toHaveLength(0);
    act(() => t.h.emitFrame(gen, { type: "agent_end" }));
    await settleUi();
    expect(t.prompts().map((f) => f.message)).toEqual(["depois disso"]);
    expect(queued(t.store)).toEqual([]);
    t.dispose();
  });

  it("pauses on an unconfirmed queued send, keeps it first and marked, and refuses to resume until the retry is confirmed", async () => {
    const { t, gen } = await running();
    t.type("primeira");
    t.key("Enter");
    t.type("segunda");
    t.key("Enter");
    const send = vi
      .spyOn(t.h.controller, "sendPrompt")
      .mockRejectedValueOnce(new Error("tempo esgotado"));
    act(() => t.h.emitFrame(gen, { type: "agent_end" }));
    await settleUi();
    expect(send).toHaveBeenCalledTimes(1);
    expect(
      queued(t.store).map((p: { text: string; deliveryState?: string }) => [
        p.text,
        p.deliveryState,
      ]),
    ).toEqual([
      ["primeira", "uncertain"],
      ["segunda", undefined],
    ]);
    expect(t.view.text()).toContain(
      "Envio sem confirmação. Confira o histórico antes de retomar para evitar duplicidade. tempo esgotado",
    );
    act(() => t.view.button("Retomar fila").click());
    expect(t.error()).toBe(
      "A primeira mensagem pode já ter sido recebida. Atualize o histórico e confirme explicitamente antes de reenviar.",
    );
    expect(send).toHaveBeenCalledTimes(1);

    act(() => t.view.button("Liberar repetição").click());
    await settleUi();
    expect(send).toHaveBeenCalledTimes(2);
    expect(send.mock.calls[1][0]).toBe("primeira");
    t.dispose();
  });

  it("refuses the 21st queued prompt with its text", async () => {
    const { t } = await running();
    for (let i = 1; i <= 21; i++) {
      t.type(`p${i}`);
      t.key("Enter");
    }
    expect(queued(t.store)).toHaveLength(20);
    expect(t.error()).toBe("A fila desta sessão chegou ao limite de 20 mensagens.");
    expect(t.input().value).toBe("p21");
    t.dispose();
  });
});
