import { describe, expect, it, vi } from "vitest";
import {
  pendingAttempt,
  promptFingerprint,
  resolveAttempt,
  sendNow,
  uncertainNotice,
} from "../../src/composer";
import { PromptNotSentError, RpcRejectedError } from "../../src/rpc/errors";
import { KEY_PROMPT_ATTEMPTS, KEY_SESSION_DRAFTS, readDrafts, writeDraft } from "../../src/storage";
import { counter, MemoryStore } from "./memoryStore";

function setup() {
  const store = new MemoryStore();
  return { store, deps: { store, now: () => 1000, newId: counter("att-") } };
}
const stored = (store: MemoryStore) => JSON.parse(store.data.get(KEY_PROMPT_ATTEMPTS) ?? "{}");

describe("sending now", () => {
  it("stores the attempt before the send and removes it after success", async () => {
    const { store, deps } = setup();
    const seen: unknown[] = [];
    const r = await sendNow(
      "s1",
      "Oi",
      0,
      async (id) => void seen.push([id, stored(store).s1]),
      deps,
    );
    expect(r).toEqual({ status: "sent", attemptId: "att-1" });
    expect(seen).toEqual([
      [
        "att-1",
        {
          id: "att-1",
          sessionId: "s1",
          createdAt: 1000,
          fingerprint: promptFingerprint("Oi"),
          attachmentCount: 0,
          state: "sending",
        },
      ],
    ]);
    expect(stored(store)).toEqual({});
  });

  it("does not send when the safety record cannot be stored", async () => {
    const { store, deps } = setup();
    store.failWrite = () => true;
    const send = vi.fn(async () => {});
    expect(await sendNow("s1", "Oi", 0, send, deps)).toEqual({
      status: "refused",
      message:
        "Não enviei a mensagem porque não consegui salvar o registro local de segurança. Verifique o armazenamento deste dispositivo e tente novamente.",
    });
    expect(send).not.toHaveBeenCalled();
  });

  it("keeps an ambiguous failure as uncertain and blocks every further send in that session", async () => {
    const { store, deps } = setup();
    const r = await sendNow(
      "s1",
      "Oi",
      2,
      async () => {
        throw new Error("tempo esgotado");
      },
      deps,
    );
    expect(r).toEqual({
      status: "failed",
      ambiguous: true,
      title: "Não foi possível confirmar o envio.",
      body: "O Ruvo pode ter recebido o prompt. Confira o histórico da sessão antes de reenviar para evitar duplicidade. tempo esgotado",
    });
    expect(stored(store).s1.state).toBe("uncertain");
    const send = vi.fn(async () => {});
    expect(await sendNow("s1", "Outro texto", 0, send, deps)).toMatchObject({
      status: "refused",
      message: expect.stringContaining("Há um envio anterior sem confirmação"),
    });
    expect(send).not.toHaveBeenCalled();
    await sendNow("s2", "Oi", 0, send, deps); // other sessions are not blocked
    expect(send).toHaveBeenCalledOnce();
  });

  it.each([
    ["agent rejection", new RpcRejectedError("prompt", "busy", undefined)],
    ["not written", new PromptNotSentError("sem conexão")],
  ])("removes the attempt after a clear failure (%s) and keeps the draft", async (_n, err) => {
    const { store, deps } = setup();
    const r = await sendNow(
      "s1",
      "Oi",
      0,
      async () => {
        throw err;
      },
      deps,
    );
    expect(r).toEqual({
      status: "failed",
      ambiguous: false,
      title: "A mensagem não foi enviada.",
      body: `O rascunho foi mantido; você pode tentar novamente. ${err.message}`,
    });
    expect(stored(store)).toEqual({});
  });

  it("warns when the accepted send's record cannot be cleared", async () => {
    const { store, deps } = setup();
    const r = await sendNow(
      "s1",
      "Oi",
      0,
      async () => {
        store.failWrite = () => true;
      },
      deps,
    );
    expect(r).toMatchObject({
      status: "sent",
      warning:
        "A mensagem foi aceita, mas não consegui limpar o registro local de recuperação. Se o app reiniciar, confira o histórico antes de reenviar.",
    });
    expect(pendingAttempt("s1", store)?.state).toBe("uncertain");
  });

  it("reads an attempt left 'sending' by a restart as uncertain until the user resolves it", async () => {
    const { store, deps } = setup();
    let sentOnce = false;
    // The page dies mid-send: the promise never settles.
    void sendNow(
      "s1",
      "Oi",
      1,
      () => {
        sentOnce = true;
        return new Promise<void>(() => {});
      },
      deps,
    );
    expect(sentOnce).toBe(true);
    expect(stored(store).s1.state).toBe("sending");
    const attempt = pendingAttempt("s1", store)!;
    expect(attempt.state).toBe("uncertain");
    expect(uncertainNotice(attempt)).toEqual({
      title: "O envio anterior ficou sem confirmação",
      body: "O Ruvo pode ter recebido esta mensagem. Atualize o histórico e confira a conversa antes de decidir; o Velmo não vai reenviar sozinho.",
      attachments:
        "Este envio tinha 1 anexo(s). Reanexe os arquivos originais antes de liberar uma nova tentativa.",
    });
    expect((await sendNow("s1", "Oi", 0, async () => {}, deps)).status).toBe("refused");
    expect(
      resolveAttempt("s1", attempt.id, "retry", { text: "Oi", attachmentCount: 0 }, store),
    ).toEqual({
      ok: true,
      message:
        "Nova tentativa liberada depois de atualizar o histórico. Revise o rascunho antes de enviar.",
      clearDraft: false,
      clearAttachments: false,
    });
    expect((await sendNow("s1", "Oi", 0, async () => {}, deps)).status).toBe("sent");
  });
});

describe("resolving an uncertain attempt", () => {
  async function uncertain(text: string, attachments: number) {
    const s = setup();
    await sendNow(
      "s1",
      text,
      attachments,
      async () => {
        throw new Error("conexão perdida");
      },
      s.deps,
    );
    writeDraft("s1", text, s.store);
    return { ...s, attempt: pendingAttempt("s1", s.store)! };
  }

  it("as delivered clears the draft and attachments only when they are what was sent", async () => {
    const a = await uncertain("Corrija o build", 2);
    expect(
      resolveAttempt(
        "s1",
        a.attempt.id,
        "delivered",
        { text: "Corrija o build", attachmentCount: 2 },
        a.store,
      ),
    ).toEqual({
      ok: true,
      message: "Envio confirmado como já recebido. A fila da sessão foi liberada.",
      clearDraft: true,
      clearAttachments: true,
    });
    expect(readDrafts(a.store)).toEqual({});
    expect(pendingAttempt("s1", a.store)).toBeNull();

    const b = await uncertain("Corrija o build", 2);
    writeDraft("s1", "Outra coisa", b.store);
    expect(
      resolveAttempt(
        "s1",
        b.attempt.id,
        "delivered",
        { text: "Outra coisa", attachmentCount: 1 },
        b.store,
      ),
    ).toMatchObject({ clearDraft: false, clearAttachments: false });
    expect(JSON.parse(b.store.data.get(KEY_SESSION_DRAFTS)!)).toEqual({ s1: "Outra coisa" });
  });

  it("refuses when the attempt changed or the removal cannot be stored, and stays blocked", async () => {
    const a = await uncertain("Oi", 0);
    expect(
      resolveAttempt("s1", "other-id", "retry", { text: "Oi", attachmentCount: 0 }, a.store),
    ).toEqual({
      ok: false,
      message: "O registro de envio mudou. Atualize a tela e confira o histórico novamente.",
    });
    a.store.failWrite = () => true;
    expect(
      resolveAttempt("s1", a.attempt.id, "retry", { text: "Oi", attachmentCount: 0 }, a.store),
    ).toEqual({
      ok: false,
      message:
        "Não consegui salvar a resolução no dispositivo. O envio continua bloqueado para evitar duplicidade.",
    });
    a.store.failWrite = null;
    expect((await sendNow("s1", "Oi", 0, async () => {}, a.deps)).status).toBe("refused");
  });
});
