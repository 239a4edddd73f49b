import { describe, expect, it } from "vitest";
import { normalizeMessage, normalizeMessages, type AgentMessage } from "../../src/messages";
import {
  formatDuration,
  formatRunTotal,
  isFileChangingTool,
  matchLiveSteps,
  rebuildSteps,
  runHeadline,
  runSteps,
  runTotal,
  toMillis,
  turnSpan,
  toolCategory,
  toolLabel,
  traceSteps,
} from "../../src/display/activity";
import {
  mergeSubagentEvent,
  orderSubagents,
  progressText,
  readProgressEvent,
  refreshSubagents,
  subagentCounts,
  type Subagent,
} from "../../src/display/subagents";
import {
  ItemBuilder,
  TimesBuilder,
  buildItems,
  conversationTimes,
  foldText,
  messageImages,
  nextShown,
  selectionPrompt,
} from "../../src/display/view";
import type { ActivityStep } from "../../src/session/state";
import { applyTranscriptPage, readTranscriptPage } from "../../src/session/subagents";

const call = (id: string | undefined, name: string, args: unknown) => ({
  type: "toolCall",
  id,
  name,
  arguments: args,
});

describe("run activity", () => {
  it.each([
    ["read", "Lendo arquivos"],
    ["Read File", "Lendo arquivo"],
    ["read-file-lines", "Lendo trecho de arquivo"],
    ["write_file", "Gravando arquivo"],
    ["apply_patch", "Aplicando alteração"],
    ["run_command", "Executando comando"],
    ["GREP", "Pesquisando no projeto"],
    ["glob", "Localizando arquivos"],
    ["spawn_agent", "Delegando tarefa"],
    ["web_search", "Pesquisando na web"],
    ["browser", "Usando navegador"],
    ["mcp_do-thing", "Mcp do thing"],
    ["", "Usando ferramenta"],
  ])("labels %s as %s", (name, label) => expect(toolLabel(name)).toBe(label));

  it.each([
    ["web_fetch", "Busca"],
    ["list_dir", "Busca"],
    ["str_replace", "Código"],
    ["format_code", "Código"],
    ["bash", "Comandos"],
    ["exec_tool", "Comandos"],
    ["task", "Outros"],
  ])("puts %s in %s", (name, cat) => expect(toolCategory(name)).toBe(cat));

  it.each([
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000_000, 1_700_000_000_000],
    ["2026-01-01T00:00:00Z", 1_767_225_600_000],
    ["x", null],
  ])("reads time %s", (v, ms) => expect(toMillis(v)).toBe(ms));

  it.each([
    [3_400, "3,4s"],
    [12_900, "12s"],
    [-1, null],
    [8 * 86_400_000, null],
  ])("formats duration %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [400, "<1s"],
    [42_000, "42s"],
    [185_000, "3m 05s"],
  ])("formats run total %s", (ms, text) => expect(formatRunTotal(ms)).toBe(text));

  it.each([
    [
      "running: to now, even after the last tool ended",
      true,
      { startedAt: null, endedAt: null },
      9_000,
    ],
    ["done: to the last step's end", false, { startedAt: null, endedAt: null }, 3_000],
    [
      "done: to the answer written after the tools",
      false,
      { startedAt: 500, endedAt: 8_000 },
      7_500,
    ],
    ["running: from the prompt", true, { startedAt: 500, endedAt: null }, 9_500],
  ])("run total %s", (_, running, turn, total) => {
    const steps = [
      {
        id: "a",
        toolName: "read",
        state: "done" as const,
        summary: "",
        startedAt: 1_000,
        endedAt: 2_000,
      },
      {
        id: "b",
        toolName: "bash",
        state: "done" as const,
        summary: "",
        startedAt: 2_000,
        endedAt: 4_000,
      },
    ];
    expect(runTotal(steps, running, 10_000, turn)).toBe(total);
  });

  it("a turn's span runs from its prompt to its last message, seconds read as such", () => {
    expect(
      turnSpan([
        { role: "user", content: "q", timestamp: 1_700_000_000 },
        { role: "assistant", content: "a", timestamp: 1_700_000_004_500 },
        { role: "assistant", content: "b" },
      ]),
    ).toEqual({ startedAt: 1_700_000_000_000, endedAt: 1_700_000_004_500 });
    expect(turnSpan([])).toEqual({ startedAt: null, endedAt: null });
    expect(runTotal([], false, 0)).toBeNull();
  });

  it("rebuilds steps from the turn: ids, notes, outputs, errors", () => {
    const turn: AgentMessage[] = [
      { role: "user", content: "faça", timestamp: 1_700_000_000 },
      {
        role: "assistant",
        entryId: "a1",
        timestamp: 1_700_000_001,
        content: [
          { type: "text", text: "Vou ler." },
          call("c1", "read", { path: "src/a.ts" }),
          call(undefined, "bash", { command: "ls" }),
        ],
      },
      {
        role: "toolResult",
        toolCallId: "c1",
        content: [{ type: "text", text: "conteúdo" }],
        timestamp: 1_700_000_002,
      },
      { role: "assistant", content: [call("c3", "edit", { file: "b.ts" })] },
      { role: "toolResult", toolCallId: "c3", isError: true, content: "falhou" },
    ];
    const steps = rebuildSteps(turn, true);
    expect(steps.map((s) => [s.id, s.state, s.summary])).toEqual([
      ["c1", "done", "src/a.ts"],
      ["a1:1", "running", "ls"],
      ["c3", "error", "b.ts"],
    ]);
    expect(steps[0]).toMatchObject({
      note: "Vou ler.",
      startedAt: 1_700_000_001_000,
      endedAt: 1_700_000_002_000,
    });
    expect(steps[0].detail).toBe(
      'Entrada:\n{\n  "path": "src/a.ts"\n}\n\nNota do Ruvo:\nVou ler.\n\nSaída:\nconteúdo',
    );
    expect(steps[1].note).toBeUndefined();
  });

  it("settles or cancels running steps once the run is over, and marks an interrupted turn without steps", () => {
    const turn: AgentMessage[] = [
      { role: "user", content: "x" },
      { role: "assistant", content: [call("c1", "bash", { command: "sleep 9" })] },
    ];
    expect(rebuildSteps(turn, false)[0].state).toBe("settled");
    const aborted = [
      ...turn,
      { role: "toolResult", toolCallId: "zz", content: "", errorMessage: "Tool execution aborted" },
    ];
    expect(rebuildSteps(aborted, false)[0].state).toBe("cancelled");
    const onlyText: AgentMessage[] = [
      { role: "user", content: "x" },
      { role: "assistant", content: "meia resposta", errorMessage: "Interrupted by user" },
    ];
    expect(rebuildSteps(onlyText, false)).toEqual([
      expect.objectContaining({
        toolName: "Geração da resposta",
        state: "cancelled",
        summary: "Turno interrompido antes da resposta ficar completa.",
      }),
    ]);
    expect(runHeadline(false, rebuildSteps(onlyText, false), true)).toBe("Execução interrompida");
  });

  it("matches rebuilt steps to live ones by id prefix, else by tool and summary within 120 s", () => {
    const rebuilt: ActivityStep[] = [
      { id: "c1:0", toolName: "read", state: "done", summary: "a", startedAt: 0 },
      { id: "x", toolName: "bash", state: "settled", summary: "ls", startedAt: 100_000 },
      { id: "y", toolName: "bash", state: "settled", summary: "pwd", startedAt: 100_000 },
    ];
    const live: ActivityStep[] = [
      { id: "c1", toolName: "read", state: "done", summary: "a", startedAt: 5, endedAt: 9 },
      { id: "far", toolName: "bash", state: "done", summary: "ls", startedAt: 0 },
      { id: "near", toolName: "bash", state: "done", summary: "ls", startedAt: 150_000 },
      { id: "tooFar", toolName: "bash", state: "done", summary: "pwd", startedAt: 300_000 },
    ];
    expect(matchLiveSteps(rebuilt, live).map((s) => s.id)).toEqual(["c1", "near", "y"]);
  });

  it("prefers live steps, shows the trace 8 at a time and says when a file may have changed", () => {
    const live = Array.from({ length: 20 }, (_, i): ActivityStep => ({
      id: `s${i}`,
      toolName: i % 2 ? "bash" : "read",
      state: "done",
      summary: "",
      startedAt: i,
    }));
    const turn: AgentMessage[] = [
      { role: "user", content: "u" },
      { role: "assistant", content: [call("z", "read", {}), call("w", "bash", {})] },
    ];
    expect(runSteps(live, turn, true).map((s) => s.id)).toEqual(live.map((s) => s.id));
    expect(runSteps([], turn, true).map((s) => s.id)).toEqual(["w", "z"]);
    expect(traceSteps(live, "Etapas", 1)).toMatchObject({ more: "Mostrar 8 etapas anteriores" });
    expect(traceSteps(live, "Etapas", 2).shown).toHaveLength(16);
    expect(traceSteps(live, "Etapas", 2).more).toBe("Mostrar 4 etapas anteriores");
    expect(traceSteps(live, "Comandos", 1).shown.every((s) => s.toolName === "bash")).toBe(true);
    expect(["write_file", "Delete", "mkdir", "powershell"].every(isFileChangingTool)).toBe(true);
    expect(["read", "rewrite_summary", "webfetch"].some(isFileChangingTool)).toBe(false);
    expect(["run-bash", "edit file", "Create_File"].every(isFileChangingTool)).toBe(true);
  });
});

describe("subagents", () => {
  const sub = (id: string, status: string, lastUpdate: number, index = 0): Subagent => ({
    id,
    agent: "worker",
    status,
    index,
    lastUpdate,
  });

  it("orders running, failed, other, completed, stopped; newest then index; at most 30", () => {
    const list = [
      sub("done", "done", 9),
      sub("odd", "weird", 1),
      sub("stop", "aborted", 9),
      sub("fail", "failed", 1),
      sub("run1", "running", 1, 1),
      sub("run2", "running", 1, 2),
      sub("q", "queued", 5),
    ];
    expect(orderSubagents(list).map((s) => s.id)).toEqual([
      "q",
      "run2",
      "run1",
      "fail",
      "odd",
      "done",
      "stop",
    ]);
    expect(
      orderSubagents(Array.from({ length: 40 }, (_, i) => sub(`s${i}`, "running", i))),
    ).toHaveLength(30);
    expect(subagentCounts(list)).toEqual([
      "3 em andamento",
      "1 com falha",
      "1 concluídos",
      "1 interrompidos",
      "1 com estado não reconhecido",
    ]);
  });

  it("a refresh keeps known finished entries and drops those without id or agent", () => {
    const known = [sub("old-done", "completed", 1), sub("old-run", "running", 1)];
    const answer = {
      subagents: [{ id: "n1", agent: "a", status: "started" }, { id: "n2" }, { agent: "x" }],
      lastUpdate: 1,
    };
    const out = refreshSubagents(known, answer, 50);
    expect(out.map((s) => [s.id, s.status, s.index])).toEqual([
      ["n1", "running", 0],
      ["old-done", "completed", 0],
    ]);
  });

  it("a progress event merges into its entry and keeps the old progress when it has none", () => {
    const withProgress = mergeSubagentEvent(
      [sub("a", "running", 1)],
      readProgressEvent(
        { progress: { id: "a", agent: "w", status: "running", summary: "passo 1" }, index: 3 },
        2,
      )!,
    );
    expect(progressText(withProgress[0])).toBe("passo 1");
    const after = mergeSubagentEvent(withProgress, { ...sub("a", "completed", 3) });
    expect(after[0]).toMatchObject({ status: "completed", progress: { summary: "passo 1" } });
  });

  it.each([
    [null, "O Ruvo devolveu um transcript de subagente inválido."],
    [{ nextByte: -1, messages: [] }, "O Ruvo devolveu um cursor inválido para o transcript."],
    [{ nextByte: 2 ** 53, messages: [] }, "O Ruvo devolveu um cursor inválido para o transcript."],
    [{ nextByte: 0 }, "O Ruvo não devolveu mensagens no transcript do subagente."],
  ])("rejects transcript %j", (data, error) => {
    expect(readTranscriptPage(data)).toEqual({ ok: false, error });
  });

  it("keeps transcript roles, cuts texts, resets or appends, and keeps the last 80", () => {
    const msgs = Array.from({ length: 120 }, (_, i) => ({
      role: "assistant",
      content: `m${i}`,
      entryId: "e".repeat(400),
    }));
    const page = readTranscriptPage({
      nextByte: 10,
      reset: true,
      messages: [
        ...msgs,
        { role: "system", content: "x" },
        { role: "user", content: "  " },
        { role: "toolResult", content: "y".repeat(5000) },
      ],
    });
    if (!page.ok) throw new Error(page.error);
    expect(page.page.messages).toHaveLength(121);
    expect(page.page.messages[0].entryId).toHaveLength(300);
    expect((page.page.messages[120].content as string).length).toBe(4000);
    const old = [{ role: "user", content: "antigo" }];
    const reset = applyTranscriptPage(old, page.page);
    expect(reset).toHaveLength(80);
    expect(reset[0].content).toBe("m41");
    expect(
      applyTranscriptPage(old, {
        messages: [{ role: "user", content: "novo" }],
        nextByte: 1,
        reset: false,
      }).map((m) => m.content),
    ).toEqual(["antigo", "novo"]);
  });
});

describe("conversation view", () => {
  it("groups tool calls and results, skips empty assistant replies, keeps errors", () => {
    const items = buildItems([
      { role: "user", content: "u", entryId: "1" },
      { role: "assistant", content: [call("c", "read", {})] },
      { role: "toolResult", toolCallId: "c", content: "ok" },
      { role: "assistant", content: [] },
      { role: "assistant", content: [call("d", "read", {})], errorMessage: "falhou" },
      { role: "assistant", content: "fim", entryId: "5" },
      { role: "narrator", content: "?" },
    ]);
    expect(
      items.map((i) => (i.kind === "tools" ? `tools:${i.messages.length}` : i.message.role)),
    ).toEqual(["user", "tools:2", "assistant", "assistant", "narrator"]);
  });

  it("rebuilds only the changed tail and always agrees with a full build", () => {
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n);
    // Times as numbers, texts or missing, so the span's running bounds are exercised.
    const at = () =>
      [1_700_000_000 + rand(5_000), new Date(1.7e12 + rand(5e6)).toISOString(), undefined][rand(3)];
    const kinds: (() => AgentMessage)[] = [
      () => ({ role: "user", content: "u", timestamp: at() }),
      () => ({ role: "assistant", content: "a", timestamp: at() }),
      () => ({ role: "assistant", content: [] }),
      () => ({ role: "assistant", content: [call("c", "read", {})], timestamp: at() }),
      () => ({ role: "toolResult", toolCallId: "c", content: "ok" }),
      () => ({ role: "system", content: "oculta" }),
      () => ({ role: "assistant", content: "<irc>só marcação</irc>" }),
    ];
    const builder = new ItemBuilder();
    const times = new TimesBuilder();
    let list: AgentMessage[] = [];
    for (let step = 0; step < 400; step++) {
      const op = rand(4);
      if (op === 0 && list.length > 0) list = [...list.slice(0, -1), kinds[rand(kinds.length)]()];
      else if (op === 1 && list.length > 3) list = list.filter((_, i) => i !== rand(list.length));
      else list = [...list, kinds[rand(kinds.length)]()];
      const strip = (items: ReturnType<typeof buildItems>) =>
        items.map((i) =>
          i.kind === "tools" ? ["t", i.index, i.messages] : ["m", i.index, i.message],
        );
      const shown = normalizeMessages(list);
      expect(shown).toEqual(list.map(normalizeMessage).filter((m) => m !== null));
      expect(strip(builder.build(shown))).toEqual(strip(buildItems(shown)));
      expect(times.build(list)).toEqual(conversationTimes(list));
    }
  });

  it.each<[number, boolean, boolean, string, string | number]>([
    [12_000, false, false, "whole", 12_000],
    [12_001, false, false, "head", "Mostrar resposta completa · 12.001 caracteres"],
    [12_001, false, true, "whole", 12_001],
    [8_000, true, false, "whole", 8_000],
    [
      20_000,
      true,
      false,
      "streaming",
      "… 12.000 caracteres intermediários ocultos enquanto a resposta é gerada …",
    ],
  ])(
    "folds a text of %i (streaming %s, expanded %s) as %s",
    (n, streaming, expanded, kind, what) => {
      const f = foldText("a".repeat(n), streaming, expanded);
      expect(f.kind).toBe(kind);
      if (f.kind === "whole") expect(f.text.length).toBe(what);
      if (f.kind === "head") expect([f.text.length, f.button]).toEqual([1800, what]);
      if (f.kind === "streaming")
        expect([f.head.length, f.tail.length, f.marker]).toEqual([2000, 6000, what]);
    },
  );

  it("keeps a streaming tail's start between steps, at a line start, so only its end grows", () => {
    const text = Array.from({ length: 700 }, (_, i) => `linha ${i} ${"x".repeat(i % 50)}`).join(
      "\n",
    );
    const starts = new Set<number>();
    let last = 0;
    for (let n = 8_001; n <= text.length; n += 37) {
      const t = text.slice(0, n);
      const f = foldText(t, true);
      if (f.kind !== "streaming") {
        expect(n).toBeLessThan(9_000);
        continue;
      }
      const at = t.length - f.tail.length;
      expect(at).toBeGreaterThanOrEqual(last);
      last = at;
      starts.add(at);
      expect(t[at - 1]).toBe("\n");
      expect(f.tail.length).toBeGreaterThanOrEqual(6_000);
      expect(f.tail.length).toBeLessThan(7_000 + 500);
      expect(f.head).toBe(t.slice(0, 2_000));
      const hidden = at - 2_000;
      expect(f.marker).toContain(` ${new Intl.NumberFormat("pt-BR").format(hidden)} caracteres`);
    }
    expect(starts.size).toBeLessThanOrEqual(Math.ceil((text.length - 8_000) / 1_000) + 1);
  });

  it("draws only data and blob images, links remote ones, at most 4", () => {
    const m: AgentMessage = {
      role: "user",
      content: [
        { type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" },
        { type: "image", url: "https://tracker.example/p.gif" },
        { type: "image", url: "blob:velmo://localhost/1" },
        { type: "image", data: 'abc"><script>', mimeType: "image/png" },
        { type: "image", url: "javascript:alert(1)" },
        { type: "image", data: "AAAA", mimeType: "text/html" },
        { type: "image", data: "BBBB", mimeType: "image/jpeg" },
      ],
    };
    expect(messageImages(m)).toEqual([
      { kind: "drawn", src: "data:image/png;base64,iVBORw0KGgo=" },
      { kind: "link", href: "https://tracker.example/p.gif" },
      { kind: "drawn", src: "blob:velmo://localhost/1" },
      { kind: "drawn", src: "data:image/png;base64,AAAA" },
    ]);
  });

  it("resets the drawn window beyond 160 only while following", () => {
    expect([nextShown(161, true), nextShown(161, false), nextShown(160, true)]).toEqual([
      80, 161, 160,
    ]);
  });

  it("measures the span and the last answer", () => {
    const t = (s: number) => 1_700_000_000 + s;
    expect(
      conversationTimes([
        { role: "user", content: "a", timestamp: t(0) },
        { role: "assistant", content: "b", timestamp: t(3_700) },
        { role: "user", content: "c", timestamp: t(3_720) },
        { role: "assistant", content: [call("x", "read", {})], timestamp: t(3_725) },
        { role: "assistant", content: "d", timestamp: t(3_815) },
      ]),
    ).toEqual({ span: "1h 3m", lastAnswer: "1m 35s" });
    // A goal's turns go on after one user message: the last answer is timed from the turn
    // before it, and an ask still unanswered shows no time.
    const goal = [
      { role: "user", content: "objetivo", timestamp: t(0) },
      { role: "assistant", content: "passo 1", timestamp: t(120) },
      { role: "assistant", content: [call("y", "bash", {})], timestamp: t(125) },
      { role: "toolResult", content: "ok", timestamp: t(130) },
      { role: "assistant", content: "passo 2", timestamp: t(133) },
    ];
    expect(conversationTimes(goal).lastAnswer).toBe("13s");
    expect(
      conversationTimes([...goal, { role: "user", content: "e agora?", timestamp: t(140) }])
        .lastAnswer,
    ).toBeNull();
    // A goal command is hidden and may get no answer: the last answer keeps its time.
    expect(
      conversationTimes([
        ...goal,
        { role: "user", content: "/roruvo-goal pause", timestamp: t(140) },
      ]).lastAnswer,
    ).toBe("13s");
    expect(conversationTimes([{ role: "user", content: "a", timestamp: 5 }])).toEqual({
      span: null,
      lastAnswer: null,
    });
  });

  it("quotes a selection of 3 to 1,500 characters", () => {
    expect(selectionPrompt(null, "ab")).toBeNull();
    expect(
      selectionPrompt("Encurte este trecho sem perder as ideias essenciais.", "linha 1\nlinha 2"),
    ).toBe("Encurte este trecho sem perder as ideias essenciais.\n\n> linha 1\n> linha 2\n\n");
    expect(selectionPrompt(null, "x".repeat(2000))!.length).toBe(
      "Sobre este trecho da resposta:\n\n> ".length + 1500 + 2,
    );
  });
});
