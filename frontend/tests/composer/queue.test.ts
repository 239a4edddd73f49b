import { describe, expect, it, vi } from "vitest";
import { PromptQueues, sendNow } from "../../src/composer";
import { RpcRejectedError } from "../../src/rpc/errors";
import { KEY_PROMPT_QUEUES } from "../../src/storage";
import { counter, MemoryStore } from "./memoryStore";

function setup() {
  const store = new MemoryStore();
  const deps = { store, now: () => 5, newId: counter("q-") };
  return { store, deps, queues: new PromptQueues(deps) };
}
const texts = (q: PromptQueues, s = "s1") =>
  q.list(s).map((p) => [p.text, p.deliveryState ?? null]);

describe("adding to the queue", () => {
  it("refuses attachments, a 21st prompt, an unstorable text and a failed write", () => {
    const { store, queues } = setup();
    expect(queues.enqueue("s1", "com anexo", 1)).toEqual({
      ok: false,
      message: "Arquivos anexados precisam ser enviados agora, não podem entrar na fila.",
    });
    for (let i = 0; i < 20; i++) expect(queues.enqueue("s1", `p${i}`, 0)).toEqual({ ok: true });
    expect(queues.enqueue("s1", "p20", 0)).toEqual({
      ok: false,
      message: "A fila desta sessão chegou ao limite de 20 mensagens.",
    });
    expect(queues.list("s1")).toHaveLength(20);

    const notStored =
      "Não adicionei a mensagem à fila porque não consegui salvá-la neste dispositivo. Confira o armazenamento local e tente novamente.";
    expect(queues.enqueue("s2", "x".repeat(100_001), 0)).toEqual({ ok: false, message: notStored });
    expect(queues.enqueue("s2", "x".repeat(100_000), 0)).toEqual({ ok: true });
    store.failWrite = () => true;
    expect(queues.enqueue("s3", "Oi", 0)).toEqual({ ok: false, message: notStored });
    expect(queues.list("s3")).toEqual([]);
  });
});

describe("draining the queue", () => {
  it("sends in order, marking each prompt uncertain in storage before its send", async () => {
    const { store, queues } = setup();
    queues.enqueue("s1", "um", 0);
    queues.enqueue("s1", "dois", 0);
    const marks: unknown[] = [];
    const send = async (text: string) =>
      void marks.push([text, JSON.parse(store.data.get(KEY_PROMPT_QUEUES)!).s1[0].deliveryState]);
    expect(await queues.drainOnce("s1", false, send)).toBe(false);
    expect(await queues.drainOnce("s1", true, send)).toBe(true);
    expect(await queues.drainOnce("s1", true, send)).toBe(true);
    expect(await queues.drainOnce("s1", true, send)).toBe(false);
    expect(marks).toEqual([
      ["um", "uncertain"],
      ["dois", "uncertain"],
    ]);
    expect(queues.list("s1")).toEqual([]);
  });

  it("pauses on a time-out with the prompt first and uncertain, and resends only after an explicit confirmation", async () => {
    const { queues } = setup();
    queues.enqueue("s1", "um", 0);
    queues.enqueue("s1", "dois", 0);
    const send = vi.fn(async (_text: string): Promise<void> => {
      throw new Error("tempo esgotado");
    });
    expect(await queues.drainOnce("s1", true, send)).toBe(false);
    expect(texts(queues)).toEqual([
      ["um", "uncertain"],
      ["dois", null],
    ]);
    expect(queues.state("s1")).toEqual({
      paused: true,
      error:
        "Envio sem confirmação. Confira o histórico antes de retomar para evitar duplicidade. tempo esgotado",
    });

    expect(await queues.drainOnce("s1", true, send)).toBe(false);
    expect(queues.resume("s1")).toEqual({
      ok: false,
      message:
        "A primeira mensagem pode já ter sido recebida. Atualize o histórico e confirme explicitamente antes de reenviar.",
    });
    expect(send).toHaveBeenCalledOnce();

    send.mockImplementation(async () => {});
    expect(queues.confirmRetry("s1")).toEqual({ ok: true });
    expect(queues.state("s1")).toEqual({ paused: false, error: null });
    expect(await queues.drainOnce("s1", true, send)).toBe(true);
    expect(texts(queues)).toEqual([["dois", null]]);
  });

  it("after a restart pauses on a first prompt left uncertain instead of sending it", async () => {
    const a = setup();
    a.queues.enqueue("s1", "um", 0);
    void a.queues.drainOnce("s1", true, () => new Promise<void>(() => {}));
    const restarted = new PromptQueues(a.deps);
    const send = vi.fn(async () => {});
    expect(await restarted.drainOnce("s1", true, send)).toBe(false);
    expect(restarted.state("s1").paused).toBe(true);
    expect(send).not.toHaveBeenCalled();
  });

  it("keeps a rejected prompt first without its mark", async () => {
    const { queues } = setup();
    queues.enqueue("s1", "um", 0);
    await queues.drainOnce("s1", true, async () => {
      throw new RpcRejectedError("prompt", "ocupado", undefined);
    });
    expect(texts(queues)).toEqual([["um", null]]);
    expect(queues.state("s1")).toEqual({
      paused: true,
      error: "O Ruvo não aceitou a mensagem. Ela continua na fila para nova tentativa. ocupado",
    });
    expect(queues.resume("s1")).toEqual({ ok: true });
  });

  it("does not send when the mark cannot be stored, nor while the session has a pending attempt", async () => {
    const { store, deps, queues } = setup();
    queues.enqueue("s1", "um", 0);
    const send = vi.fn(async () => {});
    store.failWrite = (k) => k === KEY_PROMPT_QUEUES;
    expect(await queues.drainOnce("s1", true, send)).toBe(false);
    expect(queues.state("s1")).toEqual({
      paused: true,
      error:
        "Mensagem não enviada: não consegui salvar o estado seguro da fila neste dispositivo. Confira o armazenamento local antes de retomar.",
    });
    expect(queues.confirmRetry("s1")).toEqual({
      ok: false,
      message:
        "Não liberei a repetição: não consegui salvar a confirmação no dispositivo. Confira o armazenamento e tente novamente.",
    });
    store.failWrite = null;
    queues.resume("s1");
    await sendNow(
      "s1",
      "agora",
      0,
      async () => {
        throw new Error("conexão perdida");
      },
      deps,
    );
    expect(await queues.drainOnce("s1", true, send)).toBe(false);
    expect(send).not.toHaveBeenCalled();
  });

  it("removing a prompt clears the error, and the pause once the queue is empty", async () => {
    const { queues } = setup();
    queues.enqueue("s1", "um", 0);
    queues.enqueue("s1", "dois", 0);
    await queues.drainOnce("s1", true, async () => {
      throw new Error("falhou");
    });
    const [first, second] = queues.list("s1");
    queues.remove("s1", first.id);
    expect(queues.state("s1")).toEqual({ paused: true, error: null });
    queues.remove("s1", second.id);
    expect(queues.state("s1")).toEqual({ paused: false, error: null });
  });
});
