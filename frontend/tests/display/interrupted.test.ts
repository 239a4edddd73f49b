// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { InterruptedRunKeeper } from "../../src/display/interrupted";
import type { ActivityStep } from "../../src/session/state";
import { KEY_INTERRUPTED_TURNS } from "../../src/storage/keys";

const stored = () =>
  JSON.parse(localStorage.getItem(KEY_INTERRUPTED_TURNS) ?? "[]") as {
    sessionId: string;
    activity: { id: string };
  }[];
const step = (id: string, state: ActivityStep["state"]): ActivityStep => ({
  id,
  toolName: "bash",
  state,
  summary: "ls",
  startedAt: 1,
});

beforeEach(() => localStorage.clear());

describe("interrupted runs kept per agent session", () => {
  it("stores the cancelled step once, forgets it when a run starts, and keeps other sessions' records", () => {
    const k = new InterruptedRunKeeper();
    k.update("b", "pronto", [step("x", "cancelled")]);
    const run = [step("s1", "done"), step("s2", "cancelled")];
    k.update("a", "pronto", run);
    expect(stored().map((t) => [t.sessionId, t.activity.id])).toEqual([
      ["b", "x"],
      ["a", "s2"],
    ]);
    expect(k.stored("a")).toMatchObject({ id: "s2", state: "cancelled" });
    localStorage.setItem(KEY_INTERRUPTED_TURNS, "[]");
    k.update("a", "pronto", run);
    expect(stored()).toEqual([]); // not written again for the same step
    localStorage.setItem(
      KEY_INTERRUPTED_TURNS,
      JSON.stringify([{ sessionId: "a", savedAt: 1, activity: step("s2", "cancelled") }]),
    );
    k.update("a", "executando", null);
    expect(stored()).toEqual([]);
    expect(k.stored("a")).toBeNull();
  });

  it("does not give one session's interrupted run to the next session opened", () => {
    const k = new InterruptedRunKeeper();
    const run = [step("s1", "cancelled")];
    k.update("a", "pronto", run);
    k.update("b", "pronto", run);
    expect(stored().map((t) => t.sessionId)).toEqual(["a"]);
    expect(k.stored("b")).toBeNull();
  });
});
