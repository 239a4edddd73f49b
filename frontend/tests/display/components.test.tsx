// @vitest-environment happy-dom
// @module-tag heavy
import { describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { ContextCard, ConversationDisplay, RunActivity, SubagentsCard } from "../../src/display";
import type { AgentMessage } from "../../src/messages";
import { mount } from "../shell/dom";

const many = (n: number): AgentMessage[] =>
  Array.from({ length: n }, (_, i) => ({
    role: i % 2 ? "assistant" : "user",
    content: `m${i}`,
    entryId: `e${i}`,
  }));

describe("conversation display", () => {
  it("folds a long reply behind its button and shows it whole on demand", () => {
    const long = "a".repeat(12_500);
    const m = mount(
      <ConversationDisplay
        messages={[
          { role: "user", content: "q" },
          { role: "assistant", content: long },
        ]}
        streaming={false}
        connected
      />,
    );
    expect(m.root.querySelector(".conv-assistant")!.textContent!.length).toBeLessThan(2_000);
    m.button("Mostrar resposta completa · 12.500 caracteres").click();
    return Promise.resolve().then(() => {
      expect(m.root.querySelector(".conv-assistant")!.textContent).toContain(long);
      m.unmount();
    });
  });

  it("draws a reply streamed in small pieces as the same reply drawn at once", () => {
    // No code blocks: their highlighting arrives later, on its own.
    const section = (n: number) =>
      `## Parte ${n}\n\nTexto com \`src/a${n}.ts\` e **ênfase**.\n\n- item\n- outro\n\n> nota\n\n`;
    let reply = "";
    for (let n = 1; reply.length < 9_000; n++) reply += section(n);
    const before = many(9);
    const at = (text: string, streaming: boolean) => (
      <ConversationDisplay
        messages={[...before, { role: "assistant", content: text }]}
        streaming={streaming}
        connected
      />
    );
    const streamed = mount(at("", true));
    for (let end = 1_009; end < reply.length; end += 1_009) {
      act(() => {
        render(at(reply.slice(0, end), true), streamed.root);
      });
    }
    act(() => {
      render(at(reply, false), streamed.root);
    });
    const once = mount(at(reply, false));
    expect(streamed.root.innerHTML).toBe(once.root.innerHTML);
    streamed.unmount();
    once.unmount();
  });

  it("draws the last 80 items and loads 80 earlier on request", async () => {
    const m = mount(<ConversationDisplay messages={many(200)} streaming={false} connected />);
    expect(m.root.querySelectorAll(".conv-msg")).toHaveLength(80);
    expect(m.text()).toContain("Mostrando 80 de 200");
    m.button("Carregar 80 mensagens anteriores").click();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(m.root.querySelectorAll(".conv-msg")).toHaveLength(160);
    expect(m.text()).toContain("Carregar 40 mensagens anteriores");
    m.unmount();
  });

  it("shows the empty states", () => {
    const onConnect = vi.fn();
    const a = mount(<ConversationDisplay messages={[]} streaming={false} connected />);
    expect(a.text()).toContain("Sessão pronta");
    expect(a.text()).toContain("O que vamos construir?");
    expect(a.root.querySelectorAll(".conv-examples button")).toHaveLength(3);
    a.unmount();
    // A goal of the session with nothing shown yet: the goal, not a session waiting to be asked.
    const g = mount(
      <ConversationDisplay
        messages={[]}
        streaming={false}
        connected
        goal={{ line: "Objetivo em execução.", objective: "Escrever NOTAS.md" }}
      />,
    );
    expect(g.text()).toBe("Objetivo em execução.Escrever NOTAS.md");
    g.unmount();
    const b = mount(
      <ConversationDisplay
        messages={[]}
        streaming={false}
        connected={false}
        connect={{ label: "Conectar ao Ruvo", run: onConnect }}
      />,
    );
    expect(b.text()).toContain("Conecte o Ruvo ao seu projeto");
    b.button("Conectar ao Ruvo").click();
    expect(onConnect).toHaveBeenCalled();
    b.unmount();
    // Nothing can start a connection from here: the card says so instead of offering nothing.
    const c = mount(<ConversationDisplay messages={[]} streaming={false} connected={false} />);
    expect(c.text()).toContain("A conexão automática não está disponível.");
    expect(c.root.querySelectorAll("button")).toHaveLength(0);
    c.unmount();
  });

  it("links a remote image instead of loading it", () => {
    const m = mount(
      <ConversationDisplay
        messages={[
          {
            role: "assistant",
            content: [
              { type: "text", text: "ok" },
              { type: "image", url: "https://t.example/x.png" },
            ],
          },
        ]}
        streaming={false}
        connected
      />,
    );
    expect(m.root.querySelector("img")).toBeNull();
    expect(m.root.querySelector("a.conv-image-link")?.getAttribute("href")).toBe(
      "https://t.example/x.png",
    );
    m.unmount();
  });
});

describe("each address drawn once", () => {
  const hidden = `${"Parágrafo longo da resposta. ".repeat(500)}\n\nFonte: https://oculta.example/z`;
  it.each<[string, AgentMessage, string[]]>([
    [
      "a Markdown link in a reply",
      { role: "assistant", content: "Leia [o guia](https://docs.example/g) antes." },
      ["https://docs.example/g"],
    ],
    [
      "a bare address in a reply",
      { role: "assistant", content: "Veja https://docs.example/b." },
      ["https://docs.example/b"],
    ],
    [
      "an address in the folded-away part of a long reply is listed under it",
      { role: "assistant", content: `Veja [a base](https://docs.example/a).\n\n${hidden}` },
      ["https://docs.example/a", "https://oculta.example/z"],
    ],
    [
      "an address in the user's plain text is listed once as a link",
      { role: "user", content: "abra https://meu.example/p por favor" },
      ["https://meu.example/p"],
    ],
  ])("%s", (_, message, hrefs) => {
    const m = mount(<ConversationDisplay messages={[message]} streaming={false} connected />);
    const links = [...m.root.querySelectorAll("a[href]")].map((a) => a.getAttribute("href"));
    expect(links).toEqual(hrefs);
    m.unmount();
  });
});

describe("a sent message's attachments", () => {
  it("shows a file as a chip with its size and its text only when opened, folded when long", async () => {
    const file = "linha\n".repeat(20_000);
    const prompt = `resuma\n\nArquivo anexado: log.txt\n\n~~~~txt\n${file}\n~~~~`;
    const png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const m = mount(
      <ConversationDisplay
        messages={[
          {
            role: "user",
            content: [
              { type: "text", text: prompt },
              { type: "image", mimeType: "image/png", data: `data:image/png;base64,${png}` },
            ],
          },
        ]}
        streaming={false}
        connected
      />,
    );
    const bubble = m.root.querySelector(".conv-user")!;
    expect(bubble.querySelector(".conv-user-text")!.textContent).toBe("resuma");
    expect(bubble.textContent).not.toContain("~~~~");
    const chip = bubble.querySelector<HTMLDetailsElement>('[data-attachment-name="log.txt"]')!;
    expect(chip.querySelector("summary")!.textContent).toBe("log.txt117 KB");
    expect(chip.open).toBe(false);
    expect(chip.querySelector("pre")!.textContent!.length).toBeLessThan(2_000);
    m.button("Mostrar arquivo completo · 120.000 caracteres").click();
    await Promise.resolve();
    expect(chip.querySelector("pre")!.textContent).toBe(file);
    const img = bubble.querySelector<HTMLImageElement>('[data-kind="image"] img')!;
    expect(img.getAttribute("src")).toBe(`data:image/png;base64,${png}`);
    expect(bubble.querySelector('[data-kind="image"]')!.textContent).toBe("Imagem anexada1 KB");
    m.unmount();
  });
});

describe("cards", () => {
  it("activity shows its headline, state labels and pages of 8", async () => {
    const steps = Array.from({ length: 10 }, (_, i) => ({
      id: `s${i}`,
      toolName: "bash",
      state: "done" as const,
      summary: `cmd${i}`,
      startedAt: 1000 * i,
      endedAt: 1000 * i + 2500,
    }));
    const m = mount(
      <RunActivity
        steps={[
          { id: "r", toolName: "read_file", state: "running", summary: "a.ts", startedAt: 0 },
          ...steps,
        ]}
        running
        replied={false}
      />,
    );
    expect(m.text()).toContain("Velmo está trabalhando");
    expect(m.text()).toContain("Lendo arquivo");
    expect(m.text()).toContain("em andamento");
    expect(m.text()).toContain("2,5s");
    expect(m.root.querySelectorAll(".act-step")).toHaveLength(8);
    // Newest first, so the numbers count down to the run's first step.
    const trace = m.root.querySelector("ol.act-trace")!;
    expect([trace.hasAttribute("reversed"), trace.getAttribute("start")]).toEqual([true, "11"]);
    m.button("Mostrar 3 etapas anteriores").click();
    await new Promise((r) => setTimeout(r, 0));
    expect(m.root.querySelectorAll(".act-step")).toHaveLength(11);
    m.unmount();
  });

  it("activity's total keeps counting while the answer streams after the last tool", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(10_000);
    const step = { id: "a", toolName: "read", state: "done" as const, summary: "src/soma.js" };
    const m = mount(
      <RunActivity steps={[{ ...step, startedAt: 6_000, endedAt: 7_000 }]} running replied />,
    );
    const total = () => m.root.querySelector(".act-total")!.textContent;
    expect(total()).toBe("4s");
    await act(() => {
      vi.advanceTimersByTime(3_000);
    });
    expect(total()).toBe("7s");
    // Label, path and state are separate elements, each in its own column.
    const parts = [...m.root.querySelectorAll(".act-step button > span")].map((e) => e.className);
    expect(parts).toEqual(["act-name", "act-summary", "act-state"]);
    m.unmount();
    vi.useRealTimers();
  });

  it("subagents card shows mode, counts, labels, errors and the empty text", () => {
    const a = mount(
      <SubagentsCard
        live
        error={null}
        transcripts={{}}
        subagents={[
          { id: "1", agent: "revisor", status: "queued", index: 0, progress: { step: "lendo" } },
        ]}
      />,
    );
    expect(a.text()).toContain("Agentes delegados");
    expect(a.text()).toContain("Ao vivo");
    expect(a.text()).toContain("1 em andamento");
    expect(a.text()).toContain("Na fila");
    expect(a.text()).toContain("lendo");
    a.unmount();
    const b = mount(
      <SubagentsCard live={false} error="tempo esgotado" transcripts={{}} subagents={[]} />,
    );
    expect(b.text()).toContain("Consulta");
    expect(b.text()).toContain("Não foi possível consultar os subagentes: tempo esgotado");
    b.unmount();
  });

  it("context card compacts and switches auto-compaction", () => {
    const onCompact = vi.fn();
    const onAuto = vi.fn();
    const m = mount(
      <ContextCard
        percent={42.4}
        tokens={12345}
        compacting={false}
        autoCompaction
        onCompact={onCompact}
        onAutoCompaction={onAuto}
      />,
    );
    expect(m.text()).toContain("12.345 tokens em uso");
    m.button("Compactar agora").click();
    expect(onCompact).toHaveBeenCalled();
    const sw = m.root.querySelector("input[role=switch]") as HTMLInputElement;
    sw.click();
    expect(onAuto).toHaveBeenCalledWith(false);
    m.unmount();
    const busy = mount(
      <ContextCard percent={null} tokens={null} compacting autoCompaction={false} />,
    );
    expect(busy.button("Compactando…").disabled).toBe(true);
    busy.unmount();
  });
});
