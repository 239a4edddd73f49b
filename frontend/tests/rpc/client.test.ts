import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RpcClient, RpcRejectedError, RpcTimeoutError } from "../../src/rpc";
import { fakeInvoke, response } from "./helpers";

let back: ReturnType<typeof fakeInvoke>;
let client: RpcClient;

beforeEach(() => {
  vi.useFakeTimers();
  back = fakeInvoke();
  client = new RpcClient({
    invoke: back.invoke,
    now: () => 1700000000123,
    randomUUID: () => "abcdef12-3456-4789-8abc-def012345678",
  });
});
afterEach(() => vi.useRealTimers());

describe("requesting", () => {
  it("gives a frame its id, writes it to the generation and resolves with the response", async () => {
    const p = client.request({ type: "get_state" }, 30_000, 3);
    await vi.advanceTimersByTimeAsync(0);
    expect(back.writes).toEqual([
      { frame: { type: "get_state", id: "gui-1700000000123-abcdef12" }, runtimeGeneration: 3 },
    ]);
    expect(
      client.acceptResponse(response("gui-1700000000123-abcdef12", 3, { data: { x: 1 } })),
    ).toBe("consumed");
    await expect(p).resolves.toMatchObject({ data: { x: 1 } });
    expect(client.pendingCount).toBe(0);
  });

  it("keeps the caller's id", async () => {
    const p = client.request({ type: "abort", id: "mine" }, 5_000, 1);
    await vi.advanceTimersByTimeAsync(0);
    expect(back.writes[0].frame.id).toBe("mine");
    client.acceptResponse(response("mine", 1));
    await expect(p).resolves.toBeTruthy();
  });

  it("matches an answer that arrives before the write's own reply", async () => {
    back.onWrite((w) =>
      client.acceptResponse(response(w.frame.id as string, w.runtimeGeneration, { data: 7 })),
    );
    await expect(client.request({ type: "get_state" }, 30_000, 2)).resolves.toMatchObject({
      data: 7,
    });
  });

  it("rejects at once with the back end's text when the write fails", async () => {
    back.failWrites("runtime Ruvo não encontrado");
    await expect(client.request({ type: "prompt", message: "oi" }, 30_000, 9)).rejects.toThrow(
      "runtime Ruvo não encontrado",
    );
    expect(client.pendingCount).toBe(0);
  });

  it("times out with RpcTimeoutError naming the frame type", async () => {
    const p = client.request({ type: "get_messages" }, 30_000, 1);
    const check = expect(p).rejects.toSatisfy(
      (e: unknown) =>
        e instanceof RpcTimeoutError &&
        e.command === "get_messages" &&
        e.message === "O Ruvo não respondeu ao comando “get_messages” dentro do prazo.",
    );
    await vi.advanceTimersByTimeAsync(30_000);
    await check;
    // a late answer finds nothing to settle
    expect(client.acceptResponse(response(back.writes[0].frame.id as string, 1))).toBe("not-mine");
  });

  it.each([
    [
      { success: false, error: "modelo desconhecido", code: "bad_model" },
      "modelo desconhecido",
      "bad_model",
    ],
    [{ success: false }, "Falha no comando set_model", undefined],
    [{ success: "yes" }, "Falha no comando set_model", undefined],
  ])("an unsuccessful answer %j rejects with RpcRejectedError", async (fields, message, code) => {
    const p = client.request({ type: "set_model", provider: "a", modelId: "b" }, 30_000, 1);
    await vi.advanceTimersByTimeAsync(0);
    client.acceptResponse(response(back.writes[0].frame.id as string, 1, fields));
    const err = await p.catch((e: unknown) => e);
    expect(err).toBeInstanceOf(RpcRejectedError);
    expect(err).toMatchObject({ message, code, command: "set_model" });
  });
});

describe("accepting responses", () => {
  it("ignores an answer carrying another runtime generation", async () => {
    const p = client.request({ type: "get_state" }, 30_000, 3);
    await vi.advanceTimersByTimeAsync(0);
    const id = back.writes[0].frame.id as string;
    expect(client.acceptResponse(response(id, 4))).toBe("not-mine");
    expect(client.acceptResponse({ ...response(id, 3), runtimeGeneration: undefined })).toBe(
      "not-mine",
    );
    expect(client.pendingCount).toBe(1);
    client.acceptResponse(response(id, 3, { data: "right" }));
    await expect(p).resolves.toMatchObject({ data: "right" });
  });

  it.each([
    ["event frame", { type: "message_update", id: "x", runtimeGeneration: 1 }],
    ["unknown id", { type: "response", id: "nope", success: true, runtimeGeneration: 1 }],
    ["id not a text", { type: "response", id: 5, success: true, runtimeGeneration: 1 }],
    ["not an object", "response"],
    ["null", null],
  ])("leaves %s to the controller", (_label, frame) => {
    expect(client.acceptResponse(frame)).toBe("not-mine");
  });

  it("reassembles a model list split in three arriving 2, 0, 1, once and in index order", async () => {
    const p = client.request({ type: "get_available_models" }, 30_000, 5);
    await vi.advanceTimersByTimeAsync(0);
    const id = back.writes[0].frame.id as string;
    const piece = (index: number, models: string[]) =>
      response(id, 5, {
        command: "get_available_models",
        rpcChunkIndex: index,
        rpcChunkCount: 3,
        data: { models, note: index },
      });
    const settled = vi.fn();
    p.then(settled, settled);
    expect(client.acceptResponse(piece(2, ["e"]))).toBe("consumed");
    expect(client.acceptResponse(piece(0, ["a", "b"]))).toBe("consumed");
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).not.toHaveBeenCalled();
    expect(client.acceptResponse(piece(1, ["c", "d"]))).toBe("consumed");
    const answer = await p;
    expect(answer.data).toEqual({ models: ["a", "b", "c", "d", "e"], note: 0 });
    expect(answer).not.toHaveProperty("rpcChunkIndex");
    expect(answer).not.toHaveProperty("rpcChunkCount");
    expect(settled).toHaveBeenCalledTimes(1);
  });

  it("lets a repeated piece replace the earlier one; a piece without models adds nothing", async () => {
    const p = client.request({ type: "get_available_models" }, 30_000, 1);
    await vi.advanceTimersByTimeAsync(0);
    const id = back.writes[0].frame.id as string;
    client.acceptResponse(
      response(id, 1, { rpcChunkIndex: 0, rpcChunkCount: 3, data: { models: ["old"] } }),
    );
    client.acceptResponse(
      response(id, 1, { rpcChunkIndex: 0, rpcChunkCount: 3, data: { models: ["new"] } }),
    );
    client.acceptResponse(response(id, 1, { rpcChunkIndex: 1, rpcChunkCount: 3, data: {} }));
    client.acceptResponse(
      response(id, 1, { rpcChunkIndex: 2, rpcChunkCount: 3, data: { models: ["z"] } }),
    );
    await expect(p).resolves.toMatchObject({ data: { models: ["new", "z"] } });
  });

  it.each([
    [
      "a count of 1",
      [{ rpcChunkIndex: 0, rpcChunkCount: 1 }],
      "O Ruvo enviou uma divisão inválida da resposta RPC.",
    ],
    [
      "a count of 5000",
      [{ rpcChunkIndex: 0, rpcChunkCount: 5000 }],
      "O Ruvo enviou uma divisão inválida da resposta RPC.",
    ],
    [
      "a fractional count",
      [{ rpcChunkIndex: 0, rpcChunkCount: 2.5 }],
      "O Ruvo enviou uma divisão inválida da resposta RPC.",
    ],
    [
      "an index equal to the count",
      [{ rpcChunkIndex: 3, rpcChunkCount: 3 }],
      "O Ruvo enviou um bloco RPC fora de ordem.",
    ],
    [
      "a negative index",
      [{ rpcChunkIndex: -1, rpcChunkCount: 3 }],
      "O Ruvo enviou um bloco RPC fora de ordem.",
    ],
    [
      "a count that changes",
      [
        { rpcChunkIndex: 0, rpcChunkCount: 3 },
        { rpcChunkIndex: 1, rpcChunkCount: 4 },
      ],
      "O Ruvo alterou a divisão da resposta RPC durante o envio.",
    ],
  ])("rejects the caller on %s", async (_label, pieces, text) => {
    const p = client.request({ type: "get_available_models" }, 30_000, 1);
    const check = expect(p).rejects.toThrow(text);
    await vi.advanceTimersByTimeAsync(0);
    const id = back.writes[0].frame.id as string;
    for (const fields of pieces)
      client.acceptResponse(response(id, 1, { data: { models: [] }, ...fields }));
    await check;
    expect(client.pendingCount).toBe(0);
  });
});

describe("rejecting and stopping", () => {
  it("rejects only the given generation's frames, and stopping calls stop_ruvo_session", async () => {
    const a = client.request({ type: "get_state", id: "a" }, 30_000, 1);
    const b = client.request({ type: "get_state", id: "b" }, 30_000, 2);
    const checkA = expect(a).rejects.toThrow("A sessão Ruvo foi encerrada.");
    await client.stopRuntime(1);
    await checkA;
    expect(back.calls.at(-1)).toEqual({
      command: "stop_ruvo_session",
      args: { runtimeGeneration: 1 },
    });
    expect(client.pendingCount).toBe(1);
    const checkB = expect(b).rejects.toThrow("outra razão");
    client.rejectPending("outra razão");
    await checkB;
    expect(vi.getTimerCount()).toBe(0);
  });
});
