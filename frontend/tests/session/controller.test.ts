import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UPDATE_BATCH_MS } from "../../src/messages";
import {
  frameBytes,
  MAX_FRAME_BYTES,
  PromptNotSentError,
  RpcTimeoutError,
  rpcTexts,
} from "../../src/rpc";
import { sessionTexts as T } from "../../src/session";
import { connectReady, harness, settle } from "./harness";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const texts = (h: ReturnType<typeof harness>) =>
  h.controller.snapshot.messages.map((m) =>
    typeof m.content === "string" ? m.content : JSON.stringify(m.content),
  );

describe("connecting and talking", () => {
  it("replays frames that overtook the start's answer, reads the session and streams an answer", async () => {
    const h = harness();
    h.answers.set("get_messages", () => ({
      success: true,
      data: { messages: [{ role: "user", content: "antes" }] },
    }));
    h.answers.set("get_branch_messages", () => ({
      success: true,
      data: { messages: [{ entryId: "e1", text: "antes" }] },
    }));
    // The agent is ready before the start command answers.
    h.onStart(async (generation) => {
      h.emitStatus(generation, "ready");
      h.emitFrame(generation, { type: "ready" });
    });
    await h.controller.connect({ cwd: "/p", initialMessages: [] });
    await settle();
    await h.controller.hydrateCurrentSession();
    await settle();
    const s = h.controller.snapshot;
    expect(s.status).toBe("pronto");
    expect(s.statusDetail).toBe(T.SESSION_READY);
    expect(s.messages).toEqual([{ role: "user", content: "antes", entryId: "e1" }]);
    expect(h.written("set_subagent_subscription")).toHaveLength(1);

    await h.controller.sendPrompt("olá");
    expect(h.written("prompt")[0].frame).toMatchObject({
      message: "olá",
      images: [],
      streamingBehavior: "followUp",
    });
    expect(h.controller.snapshot.status).toBe("executando");
    h.emitFrame(1, { type: "turn_start" });
    h.emitFrame(1, { type: "message_start", message: { role: "user", content: "olá" } });
    h.emitFrame(1, { type: "message_end", message: { role: "user", content: "olá" } });
    h.emitFrame(1, {
      type: "message_start",
      message: { role: "assistant", content: [{ type: "text", text: "O" }] },
    });
    h.emitFrame(1, {
      type: "message_update",
      message: { role: "assistant", content: [{ type: "text", text: "Oi!" }] },
    });
    // Updates reach the view in batches.
    expect(texts(h)).toEqual(["antes", "olá", JSON.stringify([{ type: "text", text: "O" }])]);
    await vi.advanceTimersByTimeAsync(UPDATE_BATCH_MS);
    expect(texts(h)).toEqual(["antes", "olá", JSON.stringify([{ type: "text", text: "Oi!" }])]);
    // The agent's echo took the place of the local message, not a second row.
    expect(h.controller.snapshot.messages[1].localId).toBeUndefined();
  });

  it("refuses a prompt while not connected, without showing it", async () => {
    const h = harness();
    await expect(h.controller.sendPrompt("x")).rejects.toBeInstanceOf(PromptNotSentError);
    expect(h.controller.snapshot.messages).toEqual([]);
    await h.controller.sendPrompt("   ");
    expect(h.writes).toHaveLength(0);
  });

  // The back end refuses a frame line over 1 MiB; the prompt frame carries the text, its images and a
  // 17-character id, so each case fills the text up to the limit and one byte past it.
  it.each([
    ["ASCII text", "a", 1],
    ["two-byte characters", "é", 2],
    ["characters written escaped", '"', 2],
  ])(
    "sends a prompt frame of exactly 1 MiB and refuses one byte more, without a trace (%s)",
    async (_name, fill, size) => {
      const h = harness();
      await connectReady(h);
      const images = [{ id: "i", mimeType: "image/png", data: "AAAA" }];
      const empty = frameBytes({
        type: "prompt",
        id: "x".repeat(17),
        message: "",
        images: [{ type: "image", mimeType: "image/png", data: "AAAA" }],
        streamingBehavior: "followUp",
      });
      const room = MAX_FRAME_BYTES - empty;
      const exact = fill.repeat(Math.floor(room / size)) + "a".repeat(room % size);
      await h.controller.sendPrompt(exact, images);
      expect(frameBytes(h.written("prompt")[0].frame)).toBe(MAX_FRAME_BYTES);

      const before = h.controller.snapshot;
      const over = h.controller.sendPrompt(exact + "a", images);
      await expect(over).rejects.toBeInstanceOf(PromptNotSentError);
      await expect(over).rejects.toThrow(T.PROMPT_TOO_LARGE);
      expect(h.written("prompt")).toHaveLength(1);
      expect(h.controller.snapshot.messages).toBe(before.messages);
      expect(h.controller.snapshot.status).toBe(before.status);
    },
  );

  it("shares one attempt between identical overlapping sends; disposing ends its wait", async () => {
    const h = harness();
    await connectReady(h);
    h.answers.set("prompt", () => undefined);
    const a = h.controller.sendPrompt("mesmo");
    const b = h.controller.sendPrompt("mesmo");
    expect(a).toBe(b);
    await settle();
    expect(h.written("prompt")).toHaveLength(1);
    // Unanswered, the send would wait out its 30 s; the controller's end ends it.
    h.controller.dispose();
    await expect(a).rejects.toThrow(rpcTexts.TEXT_SESSION_CLOSED);
  });
});

describe("streamed messages", () => {
  const text = (t: string, entryId?: string) => ({
    role: "assistant",
    content: [{ type: "text", text: t }],
    ...(entryId ? { entryId } : {}),
  });

  it("keeps a stream hidden that opened as a memory handoff, and a turn end applies pending updates at once", async () => {
    const h = harness();
    const gen = await connectReady(h);
    h.emitFrame(gen, { type: "turn_start" });
    h.emitFrame(gen, {
      type: "message_start",
      message: text("ai-memory: pending handoff from previous session", "m1"),
    });
    h.emitFrame(gen, { type: "message_update", message: text("Resumo interno", "m1") });
    h.emitFrame(gen, { type: "message_end", message: text("Resumo interno completo", "m1") });
    expect(h.controller.snapshot.messages).toEqual([]);
    h.emitFrame(gen, { type: "message_start", message: text("V", "m2") });
    h.emitFrame(gen, { type: "message_update", message: text("Visível", "m2") });
    h.emitFrame(gen, { type: "turn_end" });
    expect(texts(h)).toEqual([JSON.stringify([{ type: "text", text: "Visível" }])]);
  });

  it("drops updates of the previous connection instead of applying them to the next conversation", async () => {
    const h = harness();
    const gen = await connectReady(h);
    h.emitFrame(gen, { type: "message_start", message: text("A", "a1") });
    h.emitFrame(gen, { type: "message_update", message: text("A longo", "a1") });
    h.controller
      .connect({ cwd: "/q", initialMessages: [{ role: "user", content: "guardado" }] })
      .catch(() => {});
    await vi.advanceTimersByTimeAsync(UPDATE_BATCH_MS);
    expect(texts(h)).toEqual(["guardado"]);
  });
});

describe("prompt failures", () => {
  it("counts a prompt whose answer timed out after a turn started as delivered", async () => {
    const h = harness();
    const gen = await connectReady(h);
    h.answers.set("prompt", () => undefined);
    const sent = h.controller.sendPrompt("demorado");
    await settle();
    h.emitFrame(gen, { type: "turn_start" });
    await vi.advanceTimersByTimeAsync(30_000);
    await expect(sent).resolves.toBeUndefined();
    expect(h.controller.snapshot.status).toBe("executando");
    expect(texts(h)).toEqual(["demorado"]);
  });

  it("fails a prompt that timed out with no turn, keeping it shown", async () => {
    const h = harness();
    await connectReady(h);
    h.answers.set("prompt", () => undefined);
    const sent = h.controller.sendPrompt("perdido");
    const check = expect(sent).rejects.toThrow("“prompt”");
    await vi.advanceTimersByTimeAsync(30_000);
    await check;
    expect(h.controller.snapshot.status).toBe("erro");
    expect(texts(h)).toEqual(["perdido"]);
  });

  it("removes the local message of a prompt the agent rejected", async () => {
    const h = harness();
    await connectReady(h);
    h.answers.set("prompt", () => ({ success: false, error: "busy" }));
    await expect(h.controller.sendPrompt("recusado")).rejects.toThrow("busy");
    expect(h.controller.snapshot.messages).toEqual([]);
    expect(h.controller.snapshot).toMatchObject({ status: "erro", statusDetail: "busy" });
  });

  it("says a prompt may have arrived when another window took the runtime over", async () => {
    const h = harness();
    const gen = await connectReady(h);
    h.answers.set("prompt", () => undefined);
    const sent = h.controller.sendPrompt("assumido");
    await settle();
    h.emitStatus(gen, "superseded");
    await expect(sent).rejects.toThrow(T.PROMPT_TAKEN_OVER);
    expect(h.controller.snapshot.status).toBe("desconectado");
  });
});

describe("runtime ends", () => {
  it("reconnects an agent that exits unexpectedly twice, then reads desconectado", async () => {
    const h = harness();
    const first = await connectReady(h);
    h.emitStatus(first, "exited", "saiu");
    expect(h.controller.snapshot).toMatchObject({
      status: "iniciando",
      statusDetail: "saiu Tentando reconectar (1/2)…",
    });
    await vi.advanceTimersByTimeAsync(699);
    expect(h.commands("start_ruvo_session")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.commands("start_ruvo_session")).toHaveLength(2);
    // The second runtime dies before it is ready: the count is not reset.
    h.emitStatus(2, "exited");
    expect(h.controller.snapshot.statusDetail).toBe(
      T.STATUS_ENDED_DEFAULT + " Tentando reconectar (2/2)…",
    );
    await vi.advanceTimersByTimeAsync(700);
    h.emitStatus(3, "exited");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.commands("start_ruvo_session")).toHaveLength(3);
    expect(h.controller.snapshot).toMatchObject({
      status: "desconectado",
      statusDetail: T.STATUS_ENDED_DEFAULT,
    });
  });

  it("never reconnects a runtime another window took over", async () => {
    const h = harness();
    const gen = await connectReady(h);
    h.emitStatus(gen, "superseded");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.commands("start_ruvo_session")).toHaveLength(1);
    expect(h.controller.snapshot).toMatchObject({
      status: "desconectado",
      statusDetail: T.STATUS_SUPERSEDED,
    });
  });

  it("adds the last failing error line to an error status and rejects pending frames", async () => {
    const h = harness();
    const gen = await connectReady(h);
    h.answers.set("get_subagents", () => undefined);
    const pending = h.controller.refreshSubagents();
    h.emitStderr(gen, "aviso qualquer");
    h.emitStderr(gen, "fatal: cannot open socket");
    h.emitStderr(gen + 1, "other runtime failed");
    h.emitStatus(gen, "error", "caiu");
    await pending;
    expect(h.controller.snapshot.status).toBe("erro");
    expect(h.controller.snapshot.statusDetail).toBe("caiu Detalhe: fatal: cannot open socket");
    expect(h.controller.snapshot.subagentsError).toBe("caiu");
  });
});

describe("stale runtimes", () => {
  it("ignores frames and answers of an older generation", async () => {
    const h = harness();
    const old = await connectReady(h);
    const current = await connectReady(h);
    expect(current).not.toBe(old);
    h.emitFrame(old, { type: "message_start", message: { role: "assistant", content: "velho" } });
    h.emitFrame(old, { type: "turn_start" });
    h.emitStatus(old, "error", "erro antigo");
    expect(h.controller.snapshot.messages).toEqual([]);
    expect(h.controller.snapshot.status).toBe("pronto");

    // An answer from the old runtime carrying the id of a frame written to the new one resolves nothing.
    h.answers.set("get_available_models", () => undefined);
    const models = h.controller.getAvailableModels();
    await settle();
    const id = h.written("get_available_models")[0].frame.id;
    h.emitFrame(old, {
      type: "response",
      id,
      success: true,
      data: { models: [{ provider: "x", id: "velho" }] },
    });
    h.emitFrame(current, {
      type: "response",
      id,
      success: true,
      data: { models: [{ provider: "x", id: "novo" }] },
    });
    await expect(models).resolves.toEqual([{ provider: "x", id: "novo" }]);
  });

  it("lets a superseded connect change nothing", async () => {
    const h = harness();
    let release!: () => void;
    h.onStart((generation) =>
      generation === 1 ? new Promise<void>((r) => (release = r)) : Promise.resolve(),
    );
    const slow = h.controller.connect({
      cwd: "/a",
      initialMessages: [{ role: "user", content: "A" }],
    });
    await settle();
    h.onStart(null);
    await h.controller.connect({ cwd: "/b", initialMessages: [{ role: "user", content: "B" }] });
    release();
    await expect(slow).rejects.toThrow("superseded");
    expect(h.controller.snapshot.cwd).toBe("/b");
    expect(texts(h)).toEqual(["B"]);
  });
});

describe("runtime pool", () => {
  it("hands a background runtime's Builder notices to the goal link with that runtime's folder", async () => {
    const seen: { text: string; origin: unknown }[] = [];
    const h = harness({
      goalLink: {
        onGoalState: (state, origin) => void seen.push({ text: state.status, origin }),
        onNotice: (text, origin) => (seen.push({ text, origin }), true),
      },
    });
    const a = await h.controller.connect({
      cwd: "/proj/a",
      sessionId: "sess-a",
      initialMessages: [],
    });
    h.emitStatus(a, "ready");
    h.emitFrame(a, { type: "ready" });
    await h.controller.hydrateCurrentSession();
    const b = await connectReady(h, "sess-b");
    const notify = (message: string) =>
      h.emitFrame(a, { type: "extension_ui_request", id: "n", method: "notify", message });
    notify("RUVO_RORUVO_PARALLEL_REQUEST:{}");
    notify('RUVO_RORUVO_GOAL_STATE:{"schema":1,"id":"g","status":"active","objective":"o"}');
    expect(seen.map((x) => x.text)).toEqual(["RUVO_RORUVO_PARALLEL_REQUEST:{}", "active"]);
    expect(seen[0]!.origin).toMatchObject({ generation: a, cwd: "/proj/a" });
    // The shown session's goal state is not the background one's.
    expect(h.controller.snapshot.goalState).toBeNull();
    expect(b).not.toBe(a);
  });

  it("keeps both runtimes alive across a switch and brings back a pending request", async () => {
    const h = harness();
    const a = await connectReady(h, "sess-a");
    h.emitFrame(a, { type: "turn_start" });
    const b = await connectReady(h, "sess-b");
    expect(h.commands("stop_ruvo_session")).toHaveLength(0);
    expect(h.controller.pool.get("sess-a")).toEqual({ generation: a, ready: true });
    expect(h.controller.pool.get("sess-b")).toEqual({ generation: b, ready: true });
    expect([...h.controller.pool.working.get()]).toEqual([a]);

    // The background runtime asks something while the user looks at the other one.
    h.emitFrame(a, { type: "extension_ui_request", id: "q1", method: "confirm", title: "Apagar?" });
    expect(h.controller.snapshot.uiRequest).toBeNull();

    await h.controller.activateRuntime(a, { cwd: "/p", initialMessages: [] }, true);
    expect(h.controller.snapshot.uiRequest).toMatchObject({ id: "q1", method: "confirm" });
    expect(h.written("negotiate_protocol").at(-1)?.runtimeGeneration).toBe(a);
    h.controller.respondUiRequest("q1", { confirmed: true });
    expect(h.written("extension_ui_response").at(-1)).toEqual({
      frame: { type: "extension_ui_response", id: "q1", confirmed: true },
      runtimeGeneration: a,
    });
  });

  it("drops an ended runtime from the pool", async () => {
    const h = harness();
    const a = await connectReady(h, "sess-a");
    await connectReady(h, "sess-b");
    h.emitStatus(a, "exited");
    expect(h.controller.pool.get("sess-a")).toBeUndefined();
    expect(h.controller.snapshot.status).toBe("pronto");
  });
});

describe("interaction requests", () => {
  const cases: {
    name: string;
    frame: Record<string, unknown>;
    answer?: unknown;
    detail?: string;
    dialog?: boolean;
  }[] = [
    {
      name: "select becomes the dialog",
      frame: { id: "1", method: "select", options: ["a"] },
      dialog: true,
      detail: "O Ruvo aguarda uma resposta: select",
    },
    {
      name: "input with a title",
      frame: { id: "1", method: "input", title: "Nome" },
      dialog: true,
      detail: "O Ruvo aguarda uma resposta: Nome",
    },
    {
      name: "notify shows its text",
      frame: { method: "notify", message: "feito" },
      detail: "feito",
    },
    { name: "setStatus without text", frame: { method: "setStatus" }, detail: T.UI_NOTIFY_DEFAULT },
    { name: "setTitle uses title", frame: { method: "setTitle", title: "T" }, detail: "T" },
    {
      name: "a script address is refused",
      frame: { id: "u", method: "open_url", url: "javascript:alert(1)" },
      detail: T.UI_URL_INVALID,
    },
    {
      name: "an unknown method is cancelled",
      frame: { id: "z", method: "colorPicker" },
      answer: { type: "extension_ui_response", id: "z", cancelled: true },
      detail: T.UI_UNSUPPORTED("colorPicker"),
    },
  ];
  it.each(cases)("$name", async ({ frame, answer, detail, dialog }) => {
    const h = harness();
    const gen = await connectReady(h);
    h.emitFrame(gen, { type: "extension_ui_request", ...frame });
    await settle();
    if (detail) expect(h.controller.snapshot.statusDetail).toBe(detail);
    expect(h.controller.snapshot.uiRequest !== null).toBe(dialog === true);
    const responses = h.written("extension_ui_response").map((w) => w.frame);
    expect(responses).toEqual(answer ? [answer] : []);
  });

  it("opens an https address and confirms; cancels a replaced dialog; withdraws on cancel", async () => {
    const opened: string[] = [];
    const h = harness({ openUrl: async (url) => void opened.push(url) });
    const gen = await connectReady(h);
    h.emitFrame(gen, {
      type: "extension_ui_request",
      id: "o",
      method: "open_url",
      url: "https://login.example/x",
    });
    await settle();
    expect(opened).toEqual(["https://login.example/x"]);
    expect(h.controller.snapshot.statusDetail).toBe(T.UI_URL_OPENED);
    h.emitFrame(gen, { type: "extension_ui_request", id: "a", method: "confirm" });
    h.emitFrame(gen, { type: "extension_ui_request", id: "b", method: "editor" });
    h.emitFrame(gen, { type: "extension_ui_request", id: "b", method: "cancel" });
    await settle();
    expect(h.written("extension_ui_response").map((w) => w.frame)).toEqual([
      { type: "extension_ui_response", id: "o", confirmed: true },
      { type: "extension_ui_response", id: "a", cancelled: true },
    ]);
    expect(h.controller.snapshot.uiRequest).toBeNull();
  });
});

describe("abort and disconnect", () => {
  it("stops the process when the agent does not end the turn, keeping the run as interrupted", async () => {
    const h = harness();
    const gen = await connectReady(h);
    h.emitFrame(gen, { type: "turn_start" });
    h.emitFrame(gen, {
      type: "tool_execution_start",
      toolCallId: "t1",
      toolName: "bash",
      args: { command: "sleep 99" },
    });
    const done = h.controller.abort();
    expect(h.controller.snapshot.statusDetail).toBe(T.ABORT_REQUESTED);
    await vi.advanceTimersByTimeAsync(1_500);
    await done;
    expect(h.commands("stop_ruvo_session")).toEqual([
      { command: "stop_ruvo_session", args: { runtimeGeneration: gen } },
    ]);
    expect(h.controller.snapshot).toMatchObject({
      status: "desconectado",
      statusDetail: T.ABORT_KILLED,
    });
    expect(h.controller.interruptedRun?.[0]).toMatchObject({ id: "t1", state: "cancelled" });
  });

  it("keeps the process when the turn ends after the abort", async () => {
    const h = harness();
    const gen = await connectReady(h);
    h.emitFrame(gen, { type: "turn_start" });
    const done = h.controller.abort();
    await vi.advanceTimersByTimeAsync(150);
    h.emitFrame(gen, { type: "turn_end" });
    await vi.advanceTimersByTimeAsync(1_500);
    await done;
    expect(h.commands("stop_ruvo_session")).toHaveLength(0);
    expect(h.controller.snapshot.statusDetail).toBe(T.ABORT_CONFIRMED);
  });

  it("disconnect stops the runtime, rejects its frames and never reconnects", async () => {
    const h = harness();
    const gen = await connectReady(h);
    h.answers.set("get_subagents", () => undefined);
    const pending = h.controller.getAvailableModels();
    await h.controller.disconnect();
    await expect(pending).rejects.toThrow(T.DISCONNECT_REJECT);
    h.emitStatus(gen, "exited");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(h.commands("start_ruvo_session")).toHaveLength(1);
    expect(h.controller.snapshot).toMatchObject({
      status: "desconectado",
      statusDetail: T.DISCONNECT_DONE,
      session: null,
    });
  });
});

describe("reading the session", () => {
  it("retries a timed-out read once and reports a second time-out", async () => {
    const h = harness();
    const gen = await h.controller.connect({ cwd: "/p", initialMessages: [] });
    h.answers.set("get_state", () => undefined);
    h.emitFrame(gen, { type: "ready" });
    const reading = h.controller.hydrateCurrentSession();
    const check = expect(reading).rejects.toThrow(
      "Falha ao carregar a sessão: tempo limite ao aguardar o comando “get_state” do Ruvo.",
    );
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.controller.snapshot.statusDetail).toBe(T.READ_RETRY("get_state"));
    await vi.advanceTimersByTimeAsync(31_000);
    await check;
    expect(h.written("get_state")).toHaveLength(2);
    expect(h.controller.snapshot.status).toBe("erro");
  });

  it("starts afresh when the resumed session file is gone and the stored conversation is empty", async () => {
    const h = harness();
    let first = true;
    h.onStart(async () => {
      if (first) {
        first = false;
        throw new Error("O arquivo da sessao Ruvo nao existe mais.");
      }
    });
    const gen = await h.controller.connect({
      cwd: "/p",
      resumeSessionFile: "/s/gone.jsonl",
      initialMessages: [],
    });
    expect(
      h
        .commands("start_ruvo_session")
        .map((c) => (c.args!.request as { resumeSessionFile: unknown }).resumeSessionFile),
    ).toEqual(["/s/gone.jsonl", null]);
    h.emitFrame(gen, { type: "ready" });
    await h.controller.hydrateCurrentSession();
    expect(h.controller.snapshot.statusDetail).toBe(T.SESSION_FILE_GONE_DONE);
  });

  it("a reading after a turn keeps the shown messages it repeats and takes the ones that changed", async () => {
    const h = harness();
    const history = [
      { role: "user", content: "pergunta", entryId: "u1" },
      { role: "assistant", content: [{ type: "text", text: "resposta" }], entryId: "a1" },
      { role: "assistant", content: [{ type: "text", text: "parcial" }], entryId: "a2" },
    ];
    h.answers.set("get_messages", () => ({
      success: true,
      data: { messages: structuredClone(history) },
    }));
    const gen = await connectReady(h);
    const before = h.controller.snapshot.messages;
    expect(before).toEqual(history);

    // The same data read again: the shown list stays as it is.
    h.emitFrame(gen, { type: "turn_start" });
    h.emitFrame(gen, { type: "turn_end" });
    await settle();
    expect(h.controller.snapshot.messages).toBe(before);

    // The last message changed and one more came: those two are taken, the rest kept.
    history[2] = {
      role: "assistant",
      content: [{ type: "text", text: "completa" }],
      entryId: "a2",
    };
    history.push({ role: "user", content: "outra", entryId: "u2" });
    h.emitFrame(gen, { type: "turn_start" });
    h.emitFrame(gen, { type: "turn_end" });
    await settle();
    const after = h.controller.snapshot.messages;
    expect(after).toEqual(history);
    expect(after.slice(0, 2).every((m, i) => m === before[i])).toBe(true);
    expect(after[2]).not.toBe(before[2]);

    // A shorter reading (a message dropped) is taken too.
    history.pop();
    h.emitFrame(gen, { type: "turn_start" });
    h.emitFrame(gen, { type: "turn_end" });
    await settle();
    expect(h.controller.snapshot.messages).toEqual(history);
  });

  it("reports one token record per turn", async () => {
    const records: unknown[] = [];
    const h = harness({ onTokenRecord: (r) => void records.push(r) });
    const gen = await connectReady(h);
    h.emitFrame(gen, { type: "turn_start" });
    const usage = { input: 10, output: 5, cost: { total: 0.5 } };
    h.emitFrame(gen, { type: "turn_end", message: { usage, model: { provider: "p", id: "m" } } });
    h.emitFrame(gen, { type: "turn_end", message: { usage, model: { provider: "p", id: "m" } } });
    expect(records).toEqual([
      {
        id: "agent-1:turn:1000:1",
        createdAt: 1000,
        sessionId: "agent-1",
        provider: "p",
        modelId: "m",
        source: "session-turn",
        usage: { inputTokens: 10, outputTokens: 5, totalTokens: null, costUsd: 0.5 },
      },
    ]);
  });
});

describe("forking", () => {
  it("starts a runtime on a copy of the session and resolves with the copy's file", async () => {
    const h = harness();
    await connectReady(h);
    h.agentState.sessionFile = "/s/copia.jsonl";
    const forked = h.controller.forkSession("e5");
    await settle();
    const start = h.commands("start_ruvo_session")[1].args!.request;
    expect(start).toMatchObject({
      cwd: "/p",
      resumeSessionFile: null,
      forkSessionFile: "/s/a.jsonl",
      forkEntryId: "e5",
    });
    h.emitFrame(2, { type: "ready" });
    await vi.advanceTimersByTimeAsync(200);
    await expect(forked).resolves.toBe("/s/copia.jsonl");
    expect(h.controller.activeGeneration).toBe(2);
  });

  it("waits for a copy whose agent is slow to start, as on a busy machine", async () => {
    const h = harness();
    await connectReady(h);
    h.agentState.sessionFile = "/s/copia.jsonl";
    const forked = h.controller.forkSession();
    await settle();
    await vi.advanceTimersByTimeAsync(8_000);
    h.emitFrame(2, { type: "ready" });
    await vi.advanceTimersByTimeAsync(200);
    await expect(forked).resolves.toBe("/s/copia.jsonl");
    expect(h.controller.snapshot.status).toBe("pronto");
  });

  it("brings the previous conversation back when the copy fails", async () => {
    const h = harness();
    h.answers.set("get_messages", () => ({
      success: true,
      data: [{ role: "user", content: "original" }],
    }));
    await connectReady(h);
    h.onStart(async () => {
      throw new Error("sem cópia");
    });
    await expect(h.controller.forkSession()).rejects.toThrow("sem cópia");
    expect(texts(h)).toEqual(["original"]);
    expect(h.controller.snapshot).toMatchObject({ status: "erro", statusDetail: "sem cópia" });
    h.state.set((s) => ({ ...s, session: null }));
    await expect(h.controller.forkSession()).rejects.toThrow(T.FORK_NO_FILE);
  });
});

describe("goal commands", () => {
  const sent = (h: ReturnType<typeof harness>) => h.written("prompt").map((w) => w.frame.message);
  const keyOf = (message: unknown) => String(message).match(/ --idem=(\S+)$/)?.[1];

  it("sends the command without a local message; start marks work and a failure reads erro", async () => {
    const h = harness();
    await connectReady(h);
    await h.controller.runGoalCommand("status");
    expect(h.controller.snapshot.status).toBe("pronto");
    h.answers.set("prompt", () => ({ success: false, error: "recusado" }));
    await expect(h.controller.runGoalCommand("start", "--objective64=YQ==")).rejects.toThrow(
      "recusado",
    );
    expect(h.controller.snapshot).toMatchObject({
      status: "erro",
      statusDetail: "recusado",
      messages: [],
    });
    expect(sent(h)).toEqual([
      "/roruvo-goal status",
      expect.stringMatching(/^\/roruvo-goal start --objective64=YQ== --idem=uuid-\d+-0000$/),
    ]);
  });

  it("reuses the key only for a repetition of a command that timed out", async () => {
    const h = harness();
    await connectReady(h);
    h.answers.set("prompt", () => undefined);
    const first = h.controller.runGoalCommand("pause");
    const caught = first.catch((e) => e);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await caught).toBeInstanceOf(RpcTimeoutError);
    h.answers.set("prompt", () => ({ success: true }));
    await h.controller.runGoalCommand("pause");
    await h.controller.runGoalCommand("pause");
    const keys = sent(h).map(keyOf);
    expect(keys[0]).toBeDefined();
    expect(keys[1]).toBe(keys[0]);
    expect(keys[2]).not.toBe(keys[0]);
    // another command after a time-out gets a fresh key
    h.answers.set("prompt", () => undefined);
    const third = h.controller.runGoalCommand("stop").catch((e) => e);
    await vi.advanceTimersByTimeAsync(30_000);
    await third;
    h.answers.set("prompt", () => ({ success: true }));
    await h.controller.runGoalCommand("resume");
    expect(keyOf(sent(h)[4])).not.toBe(keyOf(sent(h)[3]));
  });

  it("refuses goal commands when not connected", async () => {
    const h = harness();
    await expect(h.controller.runGoalCommand("pause")).rejects.toThrow(
      "Conecte uma sessão Ruvo antes de controlar objetivos.",
    );
  });

  it.each([
    ["/goal pause", "/roruvo-goal pause"],
    ["/goal continue", "/roruvo-goal resume"],
    ["/goal cancel", "/roruvo-goal stop"],
    ["/goal", "/roruvo-goal status"],
    ["/goal stop-validation", "/roruvo-goal stop-validation"],
    [
      "/goal start ação ✓",
      "/roruvo-goal start --objective64=YcOnw6NvIOKckw== --max=4 --max-time=1800",
    ],
    ["/roruvo-goal status", "/roruvo-goal status"],
  ])("the composer's %s is sent as %s, without a local message", async (typed, message) => {
    const h = harness();
    await connectReady(h);
    await h.controller.sendPrompt(typed);
    expect(sent(h)).toEqual([message]);
    expect(h.controller.snapshot.messages).toEqual([]);
  });

  it.each(["/goal validate", "/roruvo-goal validate"])("%s typed is refused", async (typed) => {
    const h = harness();
    await connectReady(h);
    await expect(h.controller.sendPrompt(typed)).rejects.toBeInstanceOf(PromptNotSentError);
    expect(sent(h)).toEqual([]);
    expect(h.controller.snapshot.statusDetail).toBe(
      "Use “Validar critérios” no painel do objetivo para revisar os comandos e confirmar a execução.",
    );
  });

  const notice = (gen: number, h: ReturnType<typeof harness>, message: string) =>
    h.emitFrame(gen, { type: "extension_ui_request", id: "n", method: "notify", message });

  it("keeps the parsed goal state of a notice, shows invalid ones as text, and clears on idle", async () => {
    const h = harness();
    const gen = await connectReady(h);
    notice(
      gen,
      h,
      'RUVO_RORUVO_GOAL_STATE:{"schema":1,"id":"g1","status":"paused","objective":"x"}',
    );
    expect(h.controller.snapshot.goalState).toMatchObject({ id: "g1", status: "paused" });
    expect(h.controller.snapshot.statusDetail).toBe("Objetivo pausado.");
    const schema2 = 'RUVO_RORUVO_GOAL_STATE:{"schema":2,"id":"g1","status":"active"}';
    notice(gen, h, schema2);
    expect(h.controller.snapshot.statusDetail).toBe(schema2);
    expect(h.controller.snapshot.goalState?.status).toBe("paused");
    notice(gen, h, 'RUVO_RORUVO_GOAL_STATE:{"schema":1,"status":"idle"}');
    expect(h.controller.snapshot.goalState).toBeNull();
  });

  it("warns when a compaction changed the running goal's checkpoint", async () => {
    const h = harness();
    const gen = await connectReady(h);
    const state = (checkpoint: string) =>
      `RUVO_RORUVO_GOAL_STATE:${JSON.stringify({ schema: 1, id: "g", status: "active", objective: "o", checkpoint })}`;
    notice(gen, h, state("antes"));
    h.answers.set("compact", () => {
      queueMicrotask(() => notice(gen, h, state("depois")));
      return { success: true };
    });
    await h.controller.compact();
    expect(h.controller.snapshot.statusDetail).toBe(T.COMPACT_GOAL_MISMATCH);
  });
});

describe("verifying a typed executable", () => {
  const found = (binary: string) => ({
    available: true,
    binary,
    version: "ruvo/9.9.9",
    currentDir: "/",
    error: null,
  });
  const missing = {
    available: false,
    binary: null,
    version: null,
    currentDir: "/",
    error:
      "Ruvo não encontrado. Instale @ruvoline/zu-coding-agent ou informe o caminho do binário. não foi possível executar /x/nao-existe: arquivo ou pasta não encontrado",
  };
  it.each([
    [
      "the typed path answers",
      "/opt/ruvo",
      found("/opt/ruvo"),
      "ruvo/9.9.9. Pronto para conectar.",
      "/opt/ruvo",
    ],
    [
      "discovery fell back to another executable",
      "/x/nao-existe",
      found("ruvo"),
      "Ruvo não encontrado em /x/nao-existe. O executável que respondeu é ruvo (ruvo/9.9.9); o caminho informado não foi guardado.",
      "",
    ],
    [
      "nothing answers",
      "/x/nao-existe",
      missing,
      `Ruvo não encontrado em /x/nao-existe. ${missing.error}`,
      "/x/nao-existe",
    ],
  ])("%s", async (_n, typed, probe, text, kept) => {
    const h = harness();
    h.backend.set("probe_ruvo", () => probe);
    const r = await h.controller.verifyBinary(`  ${typed} `);
    expect(r.text).toBe(text);
    expect(h.controller.snapshot.statusDetail).toBe(text);
    expect(h.controller.snapshot.binary).toBe(kept);
  });

  it("leaves a connected session's status line as it was", async () => {
    const h = harness();
    await connectReady(h);
    const before = h.controller.snapshot.statusDetail;
    h.backend.set("probe_ruvo", () => found("ruvo"));
    const r = await h.controller.verifyBinary("/x/nao-existe");
    expect(r.text).toMatch(/^Ruvo não encontrado em \/x\/nao-existe\./);
    expect(h.controller.snapshot.statusDetail).toBe(before);
    expect(h.controller.snapshot.status).toBe("pronto");
  });
});
