import { describe, expect, test } from "vitest";
import type { ProviderLoginStatus } from "../../src/logins/commands";
import { LoginController, POLL_MS } from "../../src/logins/controller";
import { authLinks } from "../../src/logins/model";

test.each([
  [
    "Abra https://auth.example.com/device?code=1). Depois",
    ["https://auth.example.com/device?code=1"],
  ],
  ["dup https://a.example/x, e https://a.example/x; fim", ["https://a.example/x"]],
  ["<a href=https://a.example/y>link</a>", ["https://a.example/y"]],
  ["cor \u001b[4mhttps://a.example/z\u001b[0m.", ["https://a.example/z"]],
  ["http://insecure.example javascript:alert(1) https:// https://", []],
  ["sem links", []],
])("links in %j", (output, links) => expect(authLinks(output)).toEqual(links));

function harness() {
  const calls: string[] = [];
  const pending: { cmd: string; resolve(v: ProviderLoginStatus): void; reject(e: Error): void }[] =
    [];
  const timers: { fn: () => void; live: boolean; ms: number }[] = [];
  let refreshes = 0;
  const wait = (cmd: string) =>
    new Promise<ProviderLoginStatus>((resolve, reject) => pending.push({ cmd, resolve, reject }));
  const ctl = new LoginController({
    start: (p) => (calls.push(`start:${p}`), wait("start")),
    status: (id) => (calls.push(`status:${id}`), wait("status")),
    input: (id, v) => (calls.push(`input:${id}:${v}`), wait("input")),
    cancel: async (id) => void calls.push(`cancel:${id}`),
    refreshModels: () => void refreshes++,
    setTimer: (fn, ms) => {
      const t = { fn, live: true, ms };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => void ((t as { live: boolean }).live = false),
  });
  const live = () => timers.filter((t) => t.live);
  const tick = () => {
    const t = live();
    expect(t).toHaveLength(1);
    expect(t[0]!.ms).toBe(POLL_MS);
    t[0]!.live = false;
    t[0]!.fn();
  };
  const answer = async (v: Partial<ProviderLoginStatus> & { id: string }) => {
    pending.shift()!.resolve({ output: "", done: false, success: false, ...v });
    await new Promise((r) => setTimeout(r, 0));
  };
  return { ctl, calls, pending, live, tick, answer, refreshes: () => refreshes };
}

describe("vendor login", () => {
  test("polls one request at a time until done; a failing poll shows and polling goes on; the first success refreshes once", async () => {
    const h = harness();
    h.ctl.choose("anthropic");
    const started = h.ctl.start();
    h.ctl.choose("openai");
    await h.answer({ id: "L1", output: "Abra https://x.example/a" });
    await started;
    expect(h.ctl.state.get().provider).toBe("anthropic");
    h.tick();
    expect(h.live()).toHaveLength(0);
    h.pending.shift()!.reject(new Error("Login indisponível."));
    await new Promise((r) => setTimeout(r, 0));
    expect(h.ctl.state.get().error).toBe("Login indisponível.");
    h.tick();
    await h.answer({ id: "L1", output: "ok", success: true });
    expect(h.refreshes()).toBe(1);
    h.tick();
    await h.answer({ id: "L1", output: "ok", success: true, done: true });
    expect(h.refreshes()).toBe(1);
    expect(h.live()).toHaveLength(0);
    expect(h.calls).toEqual(["start:anthropic", "status:L1", "status:L1", "status:L1"]);
  });

  test("a new start cancels the previous login first; closing during a start cancels the new one when it answers", async () => {
    const h = harness();
    const a = h.ctl.start();
    await h.answer({ id: "L1" });
    await a;
    const b = h.ctl.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(h.calls).toEqual(["start:openai-codex", "cancel:L1", "start:openai-codex"]);
    h.ctl.close();
    await h.answer({ id: "L2" });
    await b;
    expect(h.calls.at(-1)).toBe("cancel:L2");
    expect(h.ctl.state.get().login).toBeNull();
    expect(h.live()).toHaveLength(0);
  });

  test("the answer goes as typed; closing cancels a registered login", async () => {
    const h = harness();
    const a = h.ctl.start();
    await h.answer({ id: "L1" });
    await a;
    const sent = h.ctl.send("  c0d3 ");
    await h.answer({ id: "L1", output: "[credencial ocultada]" });
    await sent;
    expect(h.calls).toContain("input:L1:  c0d3 ");
    expect(JSON.stringify(h.ctl.state.get())).not.toContain("c0d3");
    h.ctl.close();
    expect(h.calls.at(-1)).toBe("cancel:L1");
    expect(h.live()).toHaveLength(0);
  });
});
