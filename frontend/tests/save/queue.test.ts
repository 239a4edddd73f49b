// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { AgentMessage } from "../../src/messages";
import { SaveQueue, commandSaver, flushWhenHidden, type SaveTimers } from "../../src/save";

/** A clock the test moves by hand. */
function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  const api: SaveTimers = {
    set(fn, ms) {
      timers.set(++seq, { at: now + ms, fn });
      return seq;
    },
    clear(h) {
      timers.delete(h as number);
    },
  };
  return {
    timers: api,
    /** Moves time forward, firing due timers in order and letting promises settle. */
    async advance(ms: number) {
      const end = now + ms;
      for (;;) {
        await new Promise((r) => setTimeout(r, 0));
        const due = [...timers.entries()]
          .filter(([, t]) => t.at <= end)
          .sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
      await new Promise((r) => setTimeout(r, 0));
    },
    get now() {
      return now;
    },
  };
}

const list = (...texts: string[]): AgentMessage[] =>
  texts.map((t) => ({ role: "user", content: t }));

function backend(clock: ReturnType<typeof fakeClock>) {
  const calls: { at: number; command: string; args: Record<string, unknown> }[] = [];
  let failing = false;
  const invoke = async (command: string, args: Record<string, unknown>) => {
    calls.push({ at: clock.now, command, args });
    if (failing) throw new Error("banco indisponível");
    return null;
  };
  const saved = () =>
    calls.map((c) =>
      (c.args.request as { messages: AgentMessage[] }).messages.map((m) => m.content).join(","),
    );
  return { invoke, calls, saved, fail: (v: boolean) => (failing = v) };
}

describe("save queue", () => {
  it("saves the latest list 450 ms after the last change", async () => {
    const clock = fakeClock();
    const b = backend(clock);
    const q = new SaveQueue(commandSaver(b.invoke), clock.timers);
    q.queue("s1", list("a"));
    await clock.advance(300);
    q.queue("s1", list("a", "b"));
    await clock.advance(449);
    expect(b.calls).toHaveLength(0);
    await clock.advance(1);
    expect(b.calls).toEqual([
      {
        at: 750,
        command: "save_session_messages",
        args: { request: { sessionId: "s1", messages: list("a", "b") } },
      },
    ]);
    expect(q.hasPending("s1")).toBe(false);
  });

  it("retries a failing save after 250 ms, 1, 3, 10 and 30 s, then every 30 s, and saves the last list once the back end answers", async () => {
    const clock = fakeClock();
    const b = backend(clock);
    const q = new SaveQueue(commandSaver(b.invoke), clock.timers);
    b.fail(true);
    q.queue("s1", list("a"));
    await clock.advance(450 + 250 + 1_000 + 3_000 + 10_000 + 30_000 + 30_000);
    expect(b.calls.map((c) => c.at)).toEqual([450, 700, 1_700, 4_700, 14_700, 44_700, 74_700]);
    // A newer list replaces the pending one and starts a fresh count.
    q.queue("s1", list("a", "b"));
    await clock.advance(450 + 250);
    expect(b.calls.map((c) => c.at).slice(-2)).toEqual([75_150, 75_400]);
    b.fail(false);
    await clock.advance(1_000);
    expect(b.saved().at(-1)).toBe("a,b");
    expect(q.hasPending("s1")).toBe(false);
    await clock.advance(60_000);
    expect(b.calls).toHaveLength(10);
  });

  it("waits for the save in flight before the next, and saves nothing for the list just loaded", async () => {
    const clock = fakeClock();
    const started: string[] = [];
    const finish: (() => void)[] = [];
    const q = new SaveQueue((_id, messages) => {
      started.push(messages.map((m) => m.content).join(","));
      return new Promise<void>((r) => finish.push(r));
    }, clock.timers);
    const loaded = list("x");
    q.noteLoaded("s1", loaded);
    q.queue("s1", loaded);
    await clock.advance(1_000);
    expect(started).toEqual([]);
    q.queue("s1", list("x", "y"));
    await clock.advance(450);
    q.queue("s1", list("x", "y", "z"));
    const flushed = q.flush("s1");
    await clock.advance(0);
    expect(started).toEqual(["x,y"]);
    finish[0]();
    await clock.advance(0);
    expect(started).toEqual(["x,y", "x,y,z"]);
    finish[1]();
    await flushed;
    expect(q.hasPending("s1")).toBe(false);
  });

  it("flushes every session's pending list when the page is hidden", async () => {
    const clock = fakeClock();
    const b = backend(clock);
    const q = new SaveQueue(commandSaver(b.invoke), clock.timers);
    const remove = flushWhenHidden(q, document);
    q.queue("s1", list("a"));
    q.queue("s2", list("b"));
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    await clock.advance(0);
    expect(b.calls.map((c) => (c.args.request as { sessionId: string }).sessionId).sort()).toEqual([
      "s1",
      "s2",
    ]);
    await clock.advance(1_000);
    expect(b.calls).toHaveLength(2);
    remove();
  });
});
