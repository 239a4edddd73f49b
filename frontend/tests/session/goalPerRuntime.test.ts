import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as GT from "../../src/goal/texts";
import { connectReady, harness, settle } from "./harness";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const goal = (id: string, status: string) =>
  `RUVO_RORUVO_GOAL_STATE:${JSON.stringify({ schema: 1, id, status, objective: `objetivo ${id}` })}`;
const notify = (h: ReturnType<typeof harness>, gen: number, message: string) =>
  h.emitFrame(gen, { type: "extension_ui_request", id: "n", method: "notify", message });
const shownGoal = (h: ReturnType<typeof harness>) => h.controller.snapshot.goalState?.id ?? null;

describe("a goal belongs to the runtime that published it", () => {
  it("shows each session's own goal or none, across new, switched and background runtimes", async () => {
    const h = harness();
    const a = await connectReady(h, "sess-a");
    notify(h, a, goal("ga", "active"));
    expect(shownGoal(h)).toBe("ga");

    // A new session's runtime has no goal, though the first one still runs its own.
    const b = await connectReady(h, "sess-b");
    expect(shownGoal(h)).toBeNull();
    // The background goal moves on without reaching the shown session.
    notify(h, a, goal("ga", "paused"));
    expect(shownGoal(h)).toBeNull();
    expect(h.controller.snapshot.statusDetail).not.toBe("Objetivo pausado.");

    // Back to the first session: its goal as it stands now.
    await h.controller.activateRuntime(a, { cwd: "/p", initialMessages: [] }, true);
    expect(h.controller.snapshot.goalState).toMatchObject({ id: "ga", status: "paused" });
    // And the other one again: still none.
    await h.controller.activateRuntime(b, { cwd: "/p", initialMessages: [] }, true);
    expect(shownGoal(h)).toBeNull();

    // A goal cleared in the background stays cleared when its session is shown again.
    notify(h, a, 'RUVO_RORUVO_GOAL_STATE:{"schema":1,"status":"idle"}');
    await h.controller.activateRuntime(a, { cwd: "/p", initialMessages: [] }, true);
    expect(shownGoal(h)).toBeNull();
    h.controller.dispose();
  });

  it("forgets the goal of a runtime that ended or was disconnected", async () => {
    const h = harness();
    const a = await connectReady(h, "sess-a");
    notify(h, a, goal("ga", "active"));
    h.emitStatus(a, "exited");
    expect(shownGoal(h)).toBeNull();
    const b = await connectReady(h, "sess-b");
    notify(h, b, goal("gb", "active"));
    await h.controller.disconnect();
    expect(shownGoal(h)).toBeNull();
    h.controller.dispose();
  });
});

describe("a goal start the agent does not answer", () => {
  const WAIT = 1_000;
  const start = (h: ReturnType<typeof harness>) =>
    h.controller.runGoalCommand("start", "--objective64=b2k= --max=4 --max-time=1800");

  it("tells the user what to check once the wait is over, and leaves the run it set going", async () => {
    const told: string[] = [];
    const h = harness({ goalStartWaitMs: WAIT, onGoalStartUnanswered: (t) => told.push(t) });
    await connectReady(h, "sess-a");
    await start(h);
    expect(h.controller.snapshot.status).toBe("executando");
    await vi.advanceTimersByTimeAsync(WAIT - 1);
    expect(told).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(told).toEqual([GT.START_UNANSWERED]);
    expect(h.controller.snapshot).toMatchObject({ status: "pronto", goalState: null });
    h.controller.dispose();
  });

  it.each([
    ["a goal state", goal("g1", "active")],
    ["the goal engine's refusal", "Uso: /roruvo-goal start --objective64=..."],
  ])("says nothing when %s comes in time", async (_what, message) => {
    const told: string[] = [];
    const h = harness({ goalStartWaitMs: WAIT, onGoalStartUnanswered: (t) => told.push(t) });
    const gen = await connectReady(h, "sess-a");
    await start(h);
    notify(h, gen, message);
    await vi.advanceTimersByTimeAsync(WAIT * 5);
    expect(told).toEqual([]);
    h.controller.dispose();
  });

  it("a start typed in the composer waits the same way; a running turn keeps its status", async () => {
    const told: string[] = [];
    const h = harness({ goalStartWaitMs: WAIT, onGoalStartUnanswered: (t) => told.push(t) });
    const gen = await connectReady(h, "sess-a");
    await h.controller.sendPrompt("/goal start Adicionar testes");
    // The agent took it as an ordinary prompt and is answering it.
    h.emitFrame(gen, { type: "turn_start" });
    await vi.advanceTimersByTimeAsync(WAIT);
    expect(told).toEqual([GT.START_UNANSWERED]);
    expect(h.controller.snapshot.status).toBe("executando");
    h.controller.dispose();
  });

  it("waits to tell about a session no longer shown until it is shown again", async () => {
    const told: string[] = [];
    const h = harness({ goalStartWaitMs: WAIT, onGoalStartUnanswered: (t) => told.push(t) });
    const a = await connectReady(h, "sess-a");
    await start(h);
    await connectReady(h, "sess-b");
    await vi.advanceTimersByTimeAsync(WAIT);
    expect(told).toEqual([]);
    await h.controller.activateRuntime(a, { cwd: "/p", initialMessages: [] }, true);
    await settle();
    expect(told).toEqual([GT.START_UNANSWERED]);
    h.controller.dispose();
  });
});
