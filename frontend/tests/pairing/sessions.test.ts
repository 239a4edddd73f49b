import { describe, expect, it } from "vitest";
import { LIST_EVERY_MS, PhoneSessions, hostState } from "../../src/pairing/sessions";
import * as T from "../../src/pairing/texts";

const host = (id: string) => ({ instanceId: id, generation: 0, access: "view" });

function harness() {
  const pending: ((v: unknown) => void)[] = [];
  let tick: () => void = () => {};
  const links: string[] = [];
  const s = new PhoneSessions({
    list: () => new Promise((r) => pending.push(r)),
    createLink: async (h, access) => {
      links.push(`${h.instanceId}:${access}`);
      return { url: "https://c.example/#cap", access };
    },
    autoStart: async () => null,
    copy: async () => {
      throw new Error("denied");
    },
    visible: () => true,
    onVisible: () => () => {},
    setInterval: (fn, ms) => {
      expect(ms).toBe(LIST_EVERY_MS);
      tick = fn;
    },
    clearInterval: () => {},
  });
  return { s, pending, links, tick: () => tick() };
}

describe("phone dialog list", () => {
  it("applies only the newest load and skips the timer while one runs or a link is shown", async () => {
    const h = harness();
    h.s.open();
    void h.s.load();
    h.pending[1]!({ hosts: [host("new")] });
    await Promise.resolve();
    h.pending[0]!({ hosts: [host("old")] });
    await new Promise((r) => setTimeout(r, 0));
    expect(h.s.state.get().hosts.map((x) => x.instanceId)).toEqual(["new"]);

    h.tick();
    expect(h.pending).toHaveLength(3);
    h.tick(); // one still running
    expect(h.pending).toHaveLength(3);
    h.pending[2]!({ hosts: [host("new")] });
    await new Promise((r) => setTimeout(r, 0));

    const chosen = h.s.state.get().hosts[0]!;
    h.s.select(chosen);
    await h.s.makeLink(chosen, "view");
    expect(h.links).toEqual(["new:view"]);
    h.tick(); // a generated link is shown
    expect(h.pending).toHaveLength(3);
    await h.s.copyLink();
    expect(h.s.state.get().notice).toBe(T.COPY_FAILED);
  });

  it.each([
    [{ inputRequired: true, busy: true }, T.STATE_INPUT],
    [{ inputRequired: null, busy: true }, T.STATE_BUSY],
    [{ inputRequired: false, busy: false }, T.STATE_IDLE],
    [{ inputRequired: null, busy: null }, T.STATE_ACTIVE],
  ])("state of %j", (h, text) => expect(hostState(h)).toBe(text));
});
