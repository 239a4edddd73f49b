import { webcrypto } from "node:crypto";
import { describe, expect, it } from "vitest";
import type { PairingCredentials } from "../../src/pairing/catalog";
import { importKey, open } from "../../src/pairing/envelope";
import { pairingBase, pairingLink, PUBLISHER_TEXTS } from "../../src/pairing/model";
import { PairingPublisher, PUBLISH_EVERY_MS } from "../../src/pairing/publisher";
import type { PairingRecord } from "../../src/pairing/record";

const BASE = "https://relay.example";
const page = { protocol: "http:", hostname: "127.0.0.1", origin: "http://127.0.0.1:8787" };

interface Call {
  method: string;
  url: string;
  auth: string | undefined;
  body: Record<string, unknown> | null;
}

function harness(opts: { stored?: PairingCredentials | null; setting?: string } = {}) {
  let saved: PairingCredentials | null = opts.stored ?? null;
  const record: PairingRecord & { writes: number } = {
    writes: 0,
    read: async () => saved,
    write: async (c) => {
      record.writes++;
      saved = c;
    },
    remove: async () => {
      saved = null;
    },
  };
  const calls: Call[] = [];
  /** Statuses, or status and body (null: not JSON), of the next answers; then 200. */
  const replies: (number | [number, unknown])[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  let hosts: unknown[] = [];
  const links: string[] = [];
  let seed = 1;
  const pub = new PairingPublisher({
    enabled: true,
    setting: () => opts.setting,
    page,
    defaultUrl: BASE,
    record,
    fetch: async (url, init) => {
      const headers = init.headers as Record<string, string>;
      calls.push({
        method: init.method!,
        url,
        auth: headers.authorization,
        body: init.body ? JSON.parse(init.body as string) : null,
      });
      const next = replies.shift() ?? 200;
      const [status, body] = typeof next === "number" ? [next, { ok: next < 300 }] : next;
      return new Response(body === null ? "x" : JSON.stringify(body), {
        status,
        headers: { "content-type": body === null ? "text/plain" : "application/json" },
      });
    },
    listSessions: async () => ({ hosts }),
    createLink: async (h) => {
      links.push(h.instanceId);
      return { url: `https://collab.example/r#cap-${h.instanceId}`, access: "view" };
    },
    random: (b) => b.fill(seed++),
    now: () => 1_000,
    visible: () => true,
    onVisible: () => () => {},
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => {},
  });
  return {
    pub,
    record,
    calls,
    replies,
    timers,
    links,
    saved: () => saved,
    setHosts: (h: unknown[]) => (hosts = h),
  };
}

const host = (id: string, generation = 0) => ({
  instanceId: id,
  generation,
  sessionName: "s",
  cwd: "/w",
  model: null,
  busy: true,
  inputRequired: null,
  access: "control",
});

async function openedSnapshot(c: PairingCredentials, envelope: unknown) {
  return open(
    envelope,
    await importKey(c.keyFragment, "decrypt", webcrypto.subtle as SubtleCrypto),
  );
}

describe("pairing publisher", () => {
  it("activates with a POST first and keeps the credentials only after it succeeded", async () => {
    const h = harness();
    h.pub.start();
    await Promise.resolve();
    h.replies.push(500);
    await h.pub.activate();
    expect(h.pub.state.get()).toMatchObject({
      phase: "off",
      error: PUBLISHER_TEXTS.service(500),
    });
    expect(h.record.writes).toBe(0);

    await h.pub.activate();
    const [, create, put] = h.calls;
    expect(create).toMatchObject({ method: "POST", url: `${BASE}/api/mobile/catalogs` });
    const c = h.saved()!;
    expect(create!.body).toMatchObject({
      id: c.id,
      readToken: c.readToken,
      writeToken: c.writeToken,
    });
    expect(await openedSnapshot(c, create!.body!.snapshot)).toEqual({
      version: 1,
      publishedAt: 1_000,
      rooms: [],
    });
    // then a publication at once, with the write token
    expect(put).toMatchObject({
      method: "PUT",
      url: `${BASE}/api/mobile/catalogs/${c.id}`,
      auth: `Bearer ${c.writeToken}`,
    });
    expect(h.pub.state.get()).toMatchObject({ phase: "on", rooms: 0, error: null });
    expect(h.pub.state.get().link).toBe(
      `${BASE}/mobile/#id=${c.id}&read=${c.readToken}&key=${c.keyFragment}`,
    );
    expect(h.timers.at(-1)!.ms).toBe(PUBLISH_EVERY_MS);
  });

  it("caches links by instance and generation and recreates a catalogue the service lost", async () => {
    const h = harness();
    await h.pub.activate();
    const c = h.saved()!;
    h.setHosts([host("a"), host("b")]);
    await h.pub.publishNow();
    h.setHosts([host("a"), host("b", 1), { instanceId: "" }]);
    h.replies.push(404);
    await h.pub.publishNow();
    expect(h.links).toEqual(["a", "b", "b"]);
    const [put, post] = h.calls.slice(-2);
    expect(put!.method).toBe("PUT");
    expect(post).toMatchObject({ method: "POST", url: `${BASE}/api/mobile/catalogs` });
    expect(post!.body).toMatchObject({
      id: c.id,
      readToken: c.readToken,
      writeToken: c.writeToken,
    });
    const snap = (await openedSnapshot(c, post!.body!.snapshot)) as { rooms: unknown[] };
    expect(snap.rooms).toEqual([
      expect.objectContaining({ instanceId: "a", access: "view", updatedAt: 1_000 }),
      expect.objectContaining({ instanceId: "b", generation: 1, access: "view" }),
    ]);
    expect(h.pub.state.get().rooms).toBe(2);
  });

  it("runs one publication at a time", async () => {
    const h = harness();
    await h.pub.activate();
    const puts = () => h.calls.filter((x) => x.method === "PUT").length;
    const before = puts();
    await Promise.all([h.pub.publishNow(), h.pub.publishNow(), h.pub.publishNow()]);
    expect(puts()).toBe(before + 1);
  });

  it.each([
    [403, { error: "negado" }, "negado"],
    [503, null, PUBLISHER_TEXTS.catalogue(503)],
  ])("shows a failed PUT (%i) and keeps publishing", async (status, body, text) => {
    const h = harness();
    await h.pub.activate();
    h.replies.push([status, body]);
    await h.pub.publishNow();
    expect(h.pub.state.get()).toMatchObject({ phase: "on", error: text });
    expect(h.timers.length).toBeGreaterThan(1);
  });

  it("stops with DELETE, then forgets the record; a failed DELETE keeps it", async () => {
    const h = harness();
    await h.pub.activate();
    const c = h.saved()!;
    h.replies.push(500);
    await h.pub.stop();
    expect(h.pub.state.get()).toMatchObject({
      phase: "on",
      error: PUBLISHER_TEXTS.revoke(PUBLISHER_TEXTS.service(500)),
    });
    expect(h.saved()).not.toBeNull();
    await h.pub.stop();
    expect(h.calls.at(-1)).toMatchObject({
      method: "DELETE",
      url: `${BASE}/api/mobile/catalogs/${c.id}`,
      auth: `Bearer ${c.writeToken}`,
      body: null,
    });
    expect(h.saved()).toBeNull();
    expect(h.pub.state.get()).toMatchObject({ phase: "off", link: null });
  });

  it("resumes a stored pairing at start", async () => {
    const first = harness();
    await first.pub.activate();
    const h = harness({ stored: first.saved() });
    h.pub.start();
    await new Promise((r) => setTimeout(r, 0));
    await h.pub.publishNow();
    expect(h.calls[0]).toMatchObject({ method: "PUT" });
    expect(h.pub.state.get().phase).toBe("on");
  });

  it("never sends to a plain-http service off this machine", async () => {
    const h = harness({ setting: "http://relay.example" });
    await h.pub.activate();
    expect(h.calls).toEqual([]);
    expect(h.pub.state.get()).toMatchObject({ phase: "off", error: PUBLISHER_TEXTS.network });
  });
});

describe("pairing addresses", () => {
  const https = { protocol: "https:", hostname: "velmo.example", origin: "https://velmo.example" };
  it.each([
    [
      "the page setting first, without trailing slashes",
      "https://a.example//",
      page,
      BASE,
      { kind: "ok", url: "https://a.example" },
    ],
    ["then the page's https origin", "", https, BASE, { kind: "ok", url: "https://velmo.example" }],
    ["then the default", undefined, page, BASE, { kind: "ok", url: BASE }],
    ["http on loopback", "http://127.0.0.1:9", page, "", { kind: "ok", url: "http://127.0.0.1:9" }],
    ["http elsewhere", "http://relay.example", page, BASE, { kind: "unsafe" }],
    ["nothing at all", "", page, "", { kind: "none" }],
  ])("%s", (_, setting, where, fallback, want) => {
    expect(pairingBase(setting, where, fallback)).toEqual(want);
  });

  it("links to the page's https site off loopback, else the default, else nowhere", () => {
    const c = {
      id: "i",
      readToken: "r",
      writeToken: "w",
      keyFragment: "k",
      enabled: true,
    } as const;
    expect(pairingLink(c, https, BASE)).toBe("https://velmo.example/mobile/#id=i&read=r&key=k");
    const local = { ...https, hostname: "localhost", origin: "https://localhost" };
    expect(pairingLink(c, local, BASE)).toBe(`${BASE}/mobile/#id=i&read=r&key=k`);
    expect(pairingLink(c, page, "")).toBeNull();
  });
});

describe("pairing QR", () => {
  it("decodes back to the pairing link", { tags: ["heavy"] }, async () => {
    const { default: QRCode } = await import("qrcode");
    const { PNG } = await import("pngjs");
    const { default: jsQR } = await import("jsqr");
    const c = {
      id: "a".repeat(32),
      readToken: "b".repeat(43),
      writeToken: "c".repeat(43),
      keyFragment: "d-_".repeat(14) + "e",
      enabled: true,
    } as const;
    const link = pairingLink(c, page, BASE)!;
    const png = PNG.sync.read(
      await QRCode.toBuffer(link, { errorCorrectionLevel: "M", margin: 2, width: 264 }),
    );
    const code = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
    expect(code?.data).toBe(link);
  });

  it("draws an SVG data address", async () => {
    const { qrImage } = await import("../../src/pairing/qr");
    const src = await qrImage("https://x.example/mobile/#id=1", 132);
    expect(src.startsWith("data:image/svg+xml;charset=utf-8,")).toBe(true);
    expect(decodeURIComponent(src)).toContain('width="132"');
  });
});
