import { afterEach, describe, expect, it, vi } from "vitest";
import {
  HISTORY_MAX_PAGES,
  RpcClient,
  RpcRejectedError,
  RpcTimeoutError,
  readHistory,
  type Frame,
  type RpcResponse,
} from "../../src/rpc";
import { fakeInvoke } from "./helpers";

type Reply = Partial<RpcResponse> | Error;

/** A requester that answers each frame from a script keyed by order. */
function agent(replies: Reply[]) {
  const frames: Frame[] = [];
  const request = vi.fn(async (frame: Frame): Promise<RpcResponse> => {
    frames.push(frame);
    const next = replies.shift();
    if (next === undefined) throw new Error(`unexpected ${frame.type}`);
    if (next instanceof Error) throw next;
    return { type: "response", id: "x", success: true, ...next } as RpcResponse;
  });
  return { request, frames };
}

const page = (messages: unknown[], nextCursor?: string, totalMessages?: number): Reply => ({
  data: { messages, nextCursor, totalMessages },
});
const noSleep = { sleep: () => Promise.resolve() };

describe("reading the history without paging", () => {
  it("answers the data of one get_messages", async () => {
    const { request, frames } = agent([{ data: [{ role: "user" }] }]);
    await expect(readHistory(request, false)).resolves.toEqual([{ role: "user" }]);
    expect(frames).toEqual([{ type: "get_messages" }]);
  });

  it.each([
    [
      "an agent error",
      new RpcRejectedError("get_messages", "sessão ocupada", undefined),
      "get_messages: sessão ocupada",
    ],
    [
      "no agent error",
      new RpcRejectedError("get_messages", undefined, undefined),
      "get_messages: o Ruvo recusou a leitura do histórico",
    ],
    ["an unsuccessful answer", { success: false, error: "falhou" }, "get_messages: falhou"],
  ])("fails on %s", async (_label, reply, text) => {
    const { request } = agent([reply as Reply]);
    await expect(readHistory(request, false)).rejects.toThrow(text);
  });
});

describe("reading the history by pages", () => {
  it("follows cursors, appends pages in order and checks the total", async () => {
    const { request, frames } = agent([
      page([1, 2], "c1", 5),
      page([3, 4], "c2", 5),
      page([5], "", 5),
    ]);
    await expect(readHistory(request, true)).resolves.toEqual({ messages: [1, 2, 3, 4, 5] });
    expect(frames).toEqual([
      { type: "get_messages_page", limit: 128 },
      { type: "get_messages_page", limit: 128, cursor: "c1" },
      { type: "get_messages_page", limit: 128, cursor: "c2" },
    ]);
  });

  it("retries a page that timed out once", async () => {
    const { request } = agent([
      page([1], "c1"),
      new RpcTimeoutError("get_messages_page"),
      page([2]),
    ]);
    await expect(readHistory(request, true, noSleep)).resolves.toEqual({ messages: [1, 2] });
  });

  it.each([
    [
      "a rejection with code stale_cursor",
      new RpcRejectedError("get_messages_page", "cursor velho", "stale_cursor"),
    ],
    [
      "a rejection with code session_busy",
      new RpcRejectedError("get_messages_page", "ocupado", "session_busy"),
    ],
    [
      "an unknown-command text",
      new RpcRejectedError("get_messages_page", "Unknown command: get_messages_page", undefined),
    ],
    [
      "an unsupported text",
      new RpcRejectedError("get_messages_page", "Operation UNSUPPORTED", undefined),
    ],
    [
      "a not-recognised text",
      new RpcRejectedError("get_messages_page", "command not recognised", undefined),
    ],
    ["an unsuccessful answer with code stale_cursor", { success: false, code: "stale_cursor" }],
  ])("falls back to one get_messages on %s", async (_label, failure) => {
    const { request, frames } = agent([
      page([1], "c1"),
      failure as Reply,
      { data: { messages: [1, 2, 3] } },
    ]);
    await expect(readHistory(request, true)).resolves.toEqual({ messages: [1, 2, 3] });
    expect(frames.map((f) => f.type)).toEqual([
      "get_messages_page",
      "get_messages_page",
      "get_messages",
    ]);
  });

  it.each([
    ["its own error", { success: false, error: "sem histórico" }, "get_messages: sem histórico"],
    ["the page's error", { success: false }, "get_messages: cursor velho"],
  ])("a failed fall-back reports %s", async (_label, fallback, text) => {
    const { request } = agent([
      new RpcRejectedError("get_messages_page", "cursor velho", "stale_cursor"),
      fallback as Reply,
    ]);
    await expect(readHistory(request, true)).rejects.toThrow(text);
  });

  it.each([
    [
      "a rejection with a code",
      [new RpcRejectedError("get_messages_page", "quebrou", "E42")],
      "get_messages_page: quebrou (E42)",
    ],
    [
      "a rejection without a code",
      [new RpcRejectedError("get_messages_page", "", undefined)],
      "get_messages_page: Falha no comando get_messages_page",
    ],
    [
      "an unsuccessful page",
      [{ success: false, code: "E1" }],
      "get_messages_page: o Ruvo recusou a leitura de uma página do histórico (E1)",
    ],
    [
      "a page without a list",
      [{ data: { messages: "x" } }],
      "get_messages_page: a resposta não contém a lista de mensagens desta página",
    ],
    [
      "a changed total",
      [page([1], "c1", 3), page([2], "c2", 4)],
      "get_messages_page: o total de mensagens mudou durante a leitura do histórico",
    ],
    [
      "a short history",
      [page([1], "c1", 3), page([2], undefined, 3)],
      "get_messages_page: chegaram 2 de 3 mensagens",
    ],
    [
      "a repeated cursor",
      [page([1], "c1"), page([2], "c2"), page([3], "c1")],
      "get_messages_page: o Ruvo repetiu um cursor e a leitura não avançou",
    ],
    [
      "two time-outs",
      [new RpcTimeoutError("get_messages_page"), new RpcTimeoutError("get_messages_page")],
      "get_messages_page: O Ruvo não respondeu ao comando “get_messages_page” dentro do prazo.",
    ],
  ])("fails on %s", async (_label, replies, text) => {
    const { request } = agent(replies as Reply[]);
    await expect(readHistory(request, true, noSleep)).rejects.toThrow(text);
  });

  it("gives up after the page limit", async () => {
    let n = 0;
    const request = async (): Promise<RpcResponse> => ({
      type: "response",
      id: "x",
      success: true,
      data: { messages: [], nextCursor: `c${n++}` },
    });
    await expect(readHistory(request, true)).rejects.toThrow(
      "get_messages_page: o histórico excedeu o limite de páginas esperado",
    );
    expect(n).toBe(HISTORY_MAX_PAGES);
  });
});

describe("history over the real client", () => {
  afterEach(() => vi.useRealTimers());

  it("drops a page answer of another runtime and reads the right one", async () => {
    vi.useFakeTimers();
    const back = fakeInvoke();
    const client = new RpcClient({ invoke: back.invoke });
    back.onWrite((w) => {
      const id = w.frame.id as string;
      const cursor = w.frame.cursor;
      queueMicrotask(() => {
        // a stale runtime answers first with other messages
        client.acceptResponse({
          type: "response",
          id,
          success: true,
          runtimeGeneration: 1,
          data: { messages: ["stale"] },
        });
        client.acceptResponse({
          type: "response",
          id,
          success: true,
          runtimeGeneration: 2,
          data: cursor
            ? { messages: ["b"], totalMessages: 2 }
            : { messages: ["a"], nextCursor: "n", totalMessages: 2 },
        });
      });
    });
    const result = await readHistory((f) => client.request(f, 30_000, 2), true);
    expect(result).toEqual({ messages: ["a", "b"] });
    expect(client.pendingCount).toBe(0);
  });
});
