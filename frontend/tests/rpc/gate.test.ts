import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EarlyEventBuffer, READY_WAIT_MS, RuntimeGate } from "../../src/rpc";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Step =
  | ["begin"]
  | ["expect", number | null]
  | ["activate", number]
  | ["end"]
  | ["accept", number | null, boolean];

function run(steps: Step[]) {
  const gate = new RuntimeGate();
  for (const [i, step] of steps.entries()) {
    if (step[0] === "begin") gate.begin();
    else if (step[0] === "expect") gate.setExpected(step[1]);
    else if (step[0] === "activate") gate.activate(step[1], false);
    else if (step[0] === "end") gate.end();
    else expect(gate.accept(step[1]), `step ${i}: accept(${step[1]})`).toBe(step[2]);
  }
  return gate;
}

describe("runtime gate", () => {
  it.each<[string, Step[], number | null]>([
    [
      "nothing passes while the start is unanswered",
      [["begin"], ["accept", 4, false], ["accept", null, false]],
      null,
    ],
    [
      "only the expected generation passes and becomes active",
      [
        ["begin"],
        ["expect", 5],
        ["accept", 4, false],
        ["accept", null, false],
        ["accept", 5, true],
        ["accept", 5, true],
        ["accept", 4, false],
      ],
      5,
    ],
    [
      "the first event decides when no generation was announced",
      [["begin"], ["expect", null], ["accept", 8, true], ["accept", 9, false]],
      8,
    ],
    [
      "an event without generation first makes the runtime legacy",
      [
        ["begin"],
        ["expect", null],
        ["accept", null, true],
        ["accept", null, true],
        ["accept", 3, false],
      ],
      null,
    ],
    [
      "an activated runtime refuses events without generation",
      [
        ["activate", 2],
        ["accept", null, false],
        ["accept", 2, true],
        ["accept", 1, false],
      ],
      2,
    ],
    [
      "after the end nothing passes",
      [["activate", 2], ["end"], ["accept", 2, false], ["accept", null, false]],
      null,
    ],
    [
      "a fresh gate waits for nothing",
      [
        ["accept", 1, false],
        ["accept", null, false],
      ],
      null,
    ],
  ])("%s", (_label, steps, active) => {
    expect(run(steps).activeGeneration).toBe(active);
  });

  it("resolves readiness waiters on the ready mark, at once afterwards", async () => {
    const gate = new RuntimeGate();
    gate.begin();
    gate.setExpected(3);
    gate.markReady(); // nothing active yet: no effect
    expect(gate.isReady).toBe(false);
    const waiting = gate.waitUntilReady();
    gate.accept(3);
    gate.markReady();
    await expect(waiting).resolves.toBeUndefined();
    await expect(gate.waitUntilReady()).resolves.toBeUndefined();
  });

  it("rejects a waiter that is never confirmed after the limit", async () => {
    const gate = new RuntimeGate();
    gate.activate(1, false);
    const p = gate.waitUntilReady();
    const check = expect(p).rejects.toThrow(
      "O Ruvo não confirmou que a sessão está pronta dentro do prazo.",
    );
    await vi.advanceTimersByTimeAsync(READY_WAIT_MS);
    await check;
  });

  it.each<[string, (g: RuntimeGate) => void, string]>([
    ["a new start", (g) => g.begin(), "A sessão Ruvo foi substituída antes de ficar pronta."],
    ["an activation", (g) => g.activate(9, true), "A sessão Ruvo ativa foi trocada."],
    [
      "the end",
      (g) => g.end(),
      "O processo Ruvo encerrou antes de concluir a inicialização da sessão.",
    ],
  ])("rejects waiters on %s", async (_label, act, text) => {
    const gate = new RuntimeGate();
    gate.activate(1, false);
    const p = gate.waitUntilReady();
    act(gate);
    await expect(p).rejects.toThrow(text);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("early events", () => {
  it("holds the new runtime's events until its generation is known, then replays them in order", () => {
    const gate = new RuntimeGate();
    const buffer = new EarlyEventBuffer<{ gen: number; n: number }>();
    const shown: number[] = [];
    const deliver = (e: { gen: number; n: number }) => {
      if (gate.accept(e.gen)) shown.push(e.n);
      else if (gate.isStartupPending) buffer.push(e);
    };
    gate.activate(1, true);
    gate.begin();
    buffer.begin();
    deliver({ gen: 2, n: 1 }); // status "starting" of the new runtime
    deliver({ gen: 1, n: 99 }); // old runtime's late frame
    deliver({ gen: 2, n: 2 }); // ready frame
    expect(shown).toEqual([]);
    gate.setExpected(2);
    for (const e of buffer.drain()) deliver(e);
    deliver({ gen: 2, n: 3 });
    expect(shown).toEqual([1, 2, 3]);
    expect(buffer.isCollecting).toBe(false);
    expect(buffer.push({ gen: 2, n: 4 })).toBe(false);
  });

  it("forgets everything on clear", () => {
    const buffer = new EarlyEventBuffer<number>();
    buffer.begin();
    buffer.push(1);
    buffer.clear();
    expect(buffer.drain()).toEqual([]);
  });
});
