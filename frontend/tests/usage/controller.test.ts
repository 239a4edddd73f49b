import { describe, expect, test } from "vitest";
import type { VendorUsageResult } from "../../src/contract/commands.gen";
import { UsageController } from "../../src/usage/controller";
import type { UsageRecord } from "../../src/storage/models";

const result = (n: number): VendorUsageResult => ({
  generatedAt: n,
  fetchedLocallyAt: n,
  stale: false,
  reports: [],
  accountsWithoutUsage: [],
});

function harness() {
  const calls: { force: boolean; resolve(r: VendorUsageResult): void; reject(e: Error): void }[] =
    [];
  let history: UsageRecord[] = [
    {
      id: "a",
      createdAt: 1,
      provider: "p",
      modelId: "m",
      source: "session-turn",
      usage: { inputTokens: 1, outputTokens: 1, totalTokens: 2, costUsd: null },
    },
  ];
  const c = new UsageController({
    fetch: (force) => new Promise((resolve, reject) => calls.push({ force, resolve, reject })),
    readHistory: () => history,
    clearHistory: () => (history = []),
    setInterval: () => 1,
    clearInterval: () => {},
    visible: () => true,
  });
  return { c, calls };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("usage controller", () => {
  test("a failed refresh keeps the last result and shows the error; nothing stays busy", async () => {
    const { c, calls } = harness();
    c.refresh(false);
    calls[0]!.resolve(result(1));
    await settle();
    c.refresh(true);
    calls[1]!.reject(new Error("o Ruvo não respondeu"));
    await settle();
    expect(c.state.get()).toMatchObject({
      result: result(1),
      error: "o Ruvo não respondeu",
      loading: false,
    });
  });

  test("requests while one runs collapse into one, forced when any was", async () => {
    const { c, calls } = harness();
    c.refresh(false);
    c.refresh(false);
    c.refresh(true);
    expect(calls).toHaveLength(1);
    calls[0]!.resolve(result(1));
    await settle();
    expect(calls.map((x) => x.force)).toEqual([false, true]);
    calls[1]!.resolve(result(2));
    await settle();
    expect(calls).toHaveLength(2);
    expect(c.state.get().result?.generatedAt).toBe(2);
  });

  test("clearing the history empties it and the store", () => {
    const { c } = harness();
    expect(c.state.get().history).toHaveLength(1);
    c.clearHistory();
    expect(c.state.get().history).toEqual([]);
    c.reloadHistory();
    expect(c.state.get().history).toEqual([]);
  });
});
