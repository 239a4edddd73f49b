import { describe, expect, test } from "vitest";
import { BrowserController } from "../../src/browser/controller";
import { PreviewController } from "../../src/browser/preview";
import * as T from "../../src/browser/texts";

interface Call {
  root: string;
  action: string;
  args: Record<string, unknown>;
  resolve(v: unknown): void;
  reject(e: Error): void;
}

function harness() {
  const calls: Call[] = [];
  const saved: unknown[] = [];
  const ticks: (() => void)[] = [];
  let visible = true;
  const c = new BrowserController({
    action: (root, action, args) =>
      new Promise((resolve, reject) => calls.push({ root, action, args, resolve, reject })),
    saveEntry: async (root, command, args) => void saved.push({ root, command, args }),
    setInterval: (fn) => ticks.push(fn),
    clearInterval: () => ticks.splice(0),
    visible: () => visible,
  });
  c.setRoot("/p");
  return { c, calls, saved, ticks, hide: () => (visible = false) };
}
const settle = () => new Promise((r) => setTimeout(r, 0));
const page = (extra: Record<string, unknown> = {}) => ({
  running: true,
  url: "http://127.0.0.1:3000/",
  screenshot: "AAAA",
  mcpCommand: "/usr/bin/node",
  mcpArgs: ["mcp.mjs", "--runtime", "r.json"],
  ...extra,
});

describe("managed browser", () => {
  test("a refused address shows its text and sends nothing", async () => {
    const { c, calls } = harness();
    c.setAddress("javascript:alert(1)");
    await c.open();
    expect(calls).toHaveLength(0);
    expect(c.state.get().error).toBe(T.URL_SCHEME);
  });

  test("navigate sends the normalised address and fills it from the answer", async () => {
    const { c, calls } = harness();
    c.setAddress("localhost:3000");
    const done = c.open();
    await settle();
    expect(calls[0]).toMatchObject({
      root: "/p",
      action: "navigate",
      args: { url: "http://localhost:3000/" },
    });
    expect(c.state.get().busy).toBe(true);
    calls[0]!.resolve(page());
    await done;
    expect(c.state.get()).toMatchObject({ busy: false, address: "http://127.0.0.1:3000/" });
  });

  test("an about:blank answer leaves the address as typed", async () => {
    const { c, calls } = harness();
    c.setAddress("localhost:1");
    const done = c.open();
    await settle();
    calls[0]!.resolve(page({ url: "about:blank" }));
    await done;
    expect(c.state.get().address).toBe("localhost:1");
  });

  test("an answer for the previous project is dropped and snapshots stop with it", async () => {
    const { c, calls, ticks } = harness();
    const stop = c.watch();
    c.setAddress("localhost:3000");
    const done = c.open();
    await settle();
    c.setRoot("/other");
    calls[0]!.resolve(page());
    await done;
    expect(c.state.get()).toMatchObject({ root: "/other", page: null, busy: false, address: "" });
    ticks[0]!();
    await settle();
    expect(calls).toHaveLength(1);
    stop();
    expect(ticks).toHaveLength(0);
  });

  test("snapshots run silently while running and visible, one at a time", async () => {
    const { c, calls, ticks, hide } = harness();
    c.watch();
    ticks[0]!();
    expect(calls).toHaveLength(0); // not running yet
    void c.reload();
    await settle();
    calls[0]!.resolve(page());
    await settle();
    ticks[0]!();
    await settle();
    expect(calls[1]).toMatchObject({ action: "snapshot" });
    expect(c.state.get().busy).toBe(false);
    ticks[0]!();
    expect(calls).toHaveLength(2);
    calls[1]!.reject(new Error("falhou"));
    await settle();
    expect(c.state.get().error).toBeNull();
    hide();
    ticks[0]!();
    await settle();
    expect(calls).toHaveLength(2);
  });

  test("a click is scaled from the drawn image to the page", async () => {
    const { c, calls } = harness();
    void c.reload();
    await settle();
    calls[0]!.resolve(page({ width: 1000, height: 600 }));
    await settle();
    void c.click({ x: 100, y: 50 }, { width: 500, height: 300 });
    await settle();
    expect(calls[1]).toMatchObject({ action: "click", args: { x: 200, y: 100 } });
  });

  test("a failed action shows its text and leaves nothing busy", async () => {
    const { c, calls } = harness();
    const done = c.back();
    await settle();
    calls[0]!.reject(new Error("O browser foi encerrado."));
    await done;
    expect(c.state.get()).toMatchObject({ busy: false, error: "O browser foi encerrado." });
  });

  test("enabling tools saves the project entry from the browser's answer", async () => {
    const { c, calls, saved } = harness();
    const done = c.enableTools();
    await settle();
    expect(calls[0]).toMatchObject({ action: "stop" });
    calls[0]!.resolve({ running: false, mcpCommand: "/usr/bin/node", mcpArgs: ["m.mjs"] });
    await done;
    expect(saved).toEqual([{ root: "/p", command: "/usr/bin/node", args: ["m.mjs"] }]);
    expect(c.state.get().tools).toBe("saved");
  });
});

describe("preview", () => {
  function preview(copy: () => Promise<void>) {
    const timers: { fn: () => void; ms: number }[] = [];
    const opened: string[] = [];
    const p = new PreviewController({
      copy,
      openExternal: async (url) => void opened.push(url),
      setTimer: (fn, ms) => timers.push({ fn, ms }),
      clearTimer: () => {},
    });
    return { p, timers, opened };
  }

  test("opening shows the preview tab; a refusal keeps the frame", () => {
    const { p } = preview(async () => {});
    expect(p.open("127.0.0.1:5173")).toBe(true);
    expect(p.state.get()).toMatchObject({ tab: "preview", url: "http://127.0.0.1:5173/" });
    p.choose("managed");
    expect(p.open("ftp://x")).toBe(false);
    expect(p.state.get()).toMatchObject({
      tab: "managed",
      url: "http://127.0.0.1:5173/",
      error: T.URL_SCHEME,
    });
  });

  test.each([
    ["copied", async () => {}, T.URL_COPIED, 1600],
    [
      "refused",
      async () => {
        throw new Error("no");
      },
      T.COPY_FAILED,
      2200,
    ],
  ])("copy %s", async (_n, copy, text, ms) => {
    const { p, timers } = preview(copy);
    p.open("localhost:1");
    await p.copyUrl();
    expect(p.state.get().copied).toBe(text);
    expect(timers.at(-1)!.ms).toBe(ms);
    timers.at(-1)!.fn();
    expect(p.state.get().copied).toBeNull();
  });
});
