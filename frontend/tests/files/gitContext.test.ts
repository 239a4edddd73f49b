import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { GitContextController, gitBlockView } from "../../src/files/gitContext";
import type { GitContext } from "../../src/files/records";

const context = (changedFiles: number | null, isWorktree = false): GitContext => ({
  repoRoot: "/r",
  branch: "main",
  detached: false,
  isWorktree,
  changedFiles,
});

// A back end whose answers the test releases one by one.
function harness() {
  const calls: { root: unknown; resolve(v: unknown): void; reject(e: Error): void }[] = [];
  let visible = true;
  const c = new GitContextController({
    invoke: (_command, args) =>
      new Promise((resolve, reject) => calls.push({ root: args.root, resolve, reject })),
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    visible: () => visible,
  });
  return { c, calls, hide: () => void (visible = false) };
}

describe("git context scheduler", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  test("asks at once, skips within 1.5 s unless forced, and polls every 30 s only while visible", async () => {
    const h = harness();
    h.c.setRoot("/p");
    expect(h.calls).toHaveLength(1);
    h.calls[0].resolve(context(2));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.c.state.get()?.changedFiles).toBe(2);
    h.c.request(false);
    expect(h.calls).toHaveLength(1);
    h.c.request(true);
    expect(h.calls).toHaveLength(2);
    h.calls[1].resolve(context(0));
    await vi.advanceTimersByTimeAsync(1_500);
    h.c.request(false);
    expect(h.calls).toHaveLength(3);
    h.calls[2].resolve(context(0));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.calls).toHaveLength(4);
    h.calls[3].resolve(context(0));
    h.hide();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.calls).toHaveLength(4);
  });

  test("one request in flight; those arriving meanwhile run once, forced, after it", async () => {
    const h = harness();
    h.c.setRoot("/p");
    h.c.request(false);
    h.c.request(true);
    expect(h.calls).toHaveLength(1);
    h.calls[0].resolve(context(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls).toHaveLength(2);
    h.calls[1].reject(new Error("falhou"));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.c.state.get()).toBeNull();
    expect(h.calls).toHaveLength(2);
  });

  test("an answer for the previous folder is dropped and the new folder is asked after it", async () => {
    const h = harness();
    h.c.setRoot("/old");
    h.c.setRoot("/new");
    h.calls[0].resolve(context(5));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.c.state.get()).toBeNull();
    expect(h.calls.map((c) => c.root)).toEqual(["/old", "/new"]);
    h.calls[1].resolve(context(0, true));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.c.state.get()?.isWorktree).toBe(true);
    h.c.dispose();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.calls).toHaveLength(2);
  });

  test.each([
    [
      context(2),
      {
        changes: "2 alterados",
        changesTitle: "2 arquivos alterados ou não commitados",
        title: "/r · repositório",
      },
    ],
    [
      context(0, true),
      {
        changes: "limpo",
        changesTitle: "Árvore de trabalho limpa",
        title: "/r · worktree",
        worktree: true,
      },
    ],
    [context(null), { changes: null, changesTitle: null }],
  ])("block texts %#", (ctx, shown) => {
    expect(gitBlockView(ctx)).toMatchObject(shown);
  });
});
