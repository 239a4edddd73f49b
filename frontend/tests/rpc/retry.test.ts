import { describe, expect, it, vi } from "vitest";
import {
  RpcRejectedError,
  RpcTimeoutError,
  requestWithRetry,
  type Frame,
  type RpcResponse,
} from "../../src/rpc";

const ok = (data: unknown): RpcResponse => ({ type: "response", id: "x", success: true, data });
const noSleep = () => Promise.resolve();

function scripted(outcomes: (RpcResponse | Error)[]) {
  const sent: Frame[] = [];
  const request = vi.fn(async (frame: Frame) => {
    sent.push(frame);
    const next = outcomes.shift();
    if (!next) throw new Error("unexpected call");
    if (next instanceof Error) throw next;
    return next;
  });
  return { request, sent };
}

describe("retrying a read once", () => {
  it("retries a time-out of the same command once, telling the notice callback", async () => {
    const { request } = scripted([new RpcTimeoutError("get_state"), ok(1)]);
    const onRetry = vi.fn();
    const sleep = vi.fn(noSleep);
    await expect(
      requestWithRetry(request, { type: "get_state" }, { onRetry, sleep }),
    ).resolves.toMatchObject({ data: 1 });
    expect(onRetry).toHaveBeenCalledWith("get_state", 1, 1);
    expect(sleep).toHaveBeenCalledWith(500);
    expect(request).toHaveBeenCalledTimes(2);
  });

  it("fails with the second time-out when both tries time out", async () => {
    const second = new RpcTimeoutError("get_messages");
    const { request } = scripted([new RpcTimeoutError("get_messages"), second]);
    const err = await requestWithRetry(request, { type: "get_messages" }, { sleep: noSleep }).catch(
      (e: unknown) => e,
    );
    expect(err).toBe(second);
    expect(request).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["a rejection", new RpcRejectedError("get_state", "não", "x"), undefined],
    ["a time-out of another command", new RpcTimeoutError("abort"), undefined],
    ["a write failure", new Error("runtime desconhecido"), undefined],
    ["a time-out when the test refuses", new RpcTimeoutError("get_state"), () => false],
  ])("passes on %s without retrying", async (_label, error, shouldRetry) => {
    const { request } = scripted([error, ok(1)]);
    await expect(
      requestWithRetry(request, { type: "get_state" }, { sleep: noSleep, shouldRetry }),
    ).rejects.toBe(error);
    expect(request).toHaveBeenCalledTimes(1);
  });

  it("asks the test again after the pause", async () => {
    const first = new RpcTimeoutError("get_state");
    const { request } = scripted([first, ok(1)]);
    const answers = [true, false];
    const shouldRetry = vi.fn(() => answers.shift()!);
    await expect(
      requestWithRetry(request, { type: "get_state" }, { sleep: noSleep, shouldRetry }),
    ).rejects.toBe(first);
    expect(shouldRetry).toHaveBeenCalledTimes(2);
    expect(request).toHaveBeenCalledTimes(1);
  });

  it("waits the default delay with real timers", async () => {
    vi.useFakeTimers();
    try {
      const { request } = scripted([new RpcTimeoutError("get_state"), ok(2)]);
      const p = requestWithRetry(request, { type: "get_state" });
      await vi.advanceTimersByTimeAsync(499);
      expect(request).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      await expect(p).resolves.toMatchObject({ data: 2 });
    } finally {
      vi.useRealTimers();
    }
  });
});
