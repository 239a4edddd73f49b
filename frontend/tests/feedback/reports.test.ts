import { describe, expect, it } from "vitest";
import { ErrorReportsController } from "../../src/feedback/controller";
import { ManualReportController } from "../../src/feedback/manual";
import { InstallPing } from "../../src/feedback/ping";
import { type AutomaticReport, pingPlatform } from "../../src/feedback/reports";
import { KEY_INSTALLATION_LAST_SENT, KEY_PENDING_ERROR_REPORTS } from "../../src/storage/keys";
import { MemoryStore } from "../composer/memoryStore";
import { KEYS, mixed, pem } from "./keys";

type Reply = () => Response | Promise<Response>;
const json =
  (body: unknown, status = 200, type = "application/json; charset=utf-8") =>
  () =>
    new Response(JSON.stringify(body), { status, headers: { "content-type": type } });

/** A service that records what it got and answers with `reply`. */
function service(reply: Reply = json({ ok: true })) {
  const calls: { url: string; init: RequestInit; body: Record<string, unknown> }[] = [];
  const s = {
    calls,
    reply,
    fetch: async (url: string, init: RequestInit) => {
      calls.push({ url, init, body: JSON.parse(String(init.body)) });
      return s.reply();
    },
  };
  return s;
}

const technical = () => ({ appVersion: "0.8.8", platform: "Linux x86_64", route: "/" });

function reports(opts: { base?: string; consent?: boolean; reply?: Reply } = {}) {
  const svc = service(opts.reply);
  const store = new MemoryStore();
  const clock = { now: 1_000_000 };
  const consent = { on: opts.consent ?? true };
  const c = new ErrorReportsController({
    baseUrl: opts.base ?? "http://127.0.0.1:9",
    fetch: svc.fetch,
    store,
    now: () => clock.now,
    technical,
    consent: () => consent.on,
  });
  const queue = () => JSON.parse(store.getItem(KEY_PENDING_ERROR_REPORTS) ?? "[]") as unknown[];
  return { c, svc, store, clock, consent, queue };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("automatic reports", () => {
  it("queues a redacted report, sends it and drops it once accepted", async () => {
    const r = reports({ reply: json({ ok: false }) });
    r.c.capture(
      new Error("boom Bearer abc.def sk-AAAAAAAAAA C:\\Users\\ana\\x"),
      "erro de interface",
    );
    await settle();
    expect(r.svc.calls).toHaveLength(1);
    const body = r.svc.calls[0]!.body;
    expect(body).toMatchObject({
      kind: "automatic",
      category: "crash",
      title: "Error: boom Bearer [REDACTED] [REDACTED_KEY] [LOCAL_PATH]",
      description: "Falha capturada automaticamente (erro de interface). Rota: /.",
      fingerprint: "error:boom bearer [redacted] [redacted_key] [local_path]",
    });
    expect(r.svc.calls[0]!.init.keepalive).toBe(true);
    expect(r.queue()).toHaveLength(1); // ok false: kept
    r.svc.reply = json({ ok: true });
    await r.c.flush();
    expect(r.queue()).toHaveLength(0);
  });

  // Every field a queued report carries, for each key form: the key in the
  // message and in a stack frame wrapped over two lines.
  it.each(KEYS)("leaves no part of a %s key in the queued report", (_name, key) => {
    const r = reports({ base: "" });
    const half = Math.floor(key.length / 2);
    const err = new Error(`falhou com ${key} ao salvar`);
    err.stack = `Error: x\n    at f (app.js:1:2) ${key.slice(0, half)}\n${key.slice(half)}\n    at g`;
    r.c.capture(err, "erro de interface");
    const [queued] = r.queue() as AutomaticReport[];
    const fields = [
      queued!.title,
      queued!.fingerprint,
      queued!.diagnostics.message,
      queued!.diagnostics.fingerprint,
      ...queued!.diagnostics.frames,
    ].join("\n");
    const body = key.slice(4);
    for (const piece of [body.slice(0, 8), body.slice(-8), key.slice(half, half + 8)])
      expect(fields.toLowerCase()).not.toContain(piece.toLowerCase());
    expect(queued!.title).toBe("Error: falhou com [REDACTED_KEY] ao salvar");
    expect(queued!.diagnostics.frames).toEqual(["at f (app.js:1:2) [REDACTED_KEY]", "at g"]);
  });

  it("leaves no line of a PEM private key in the queued report", () => {
    const r = reports({ base: "" });
    const key = pem("RSA PRIVATE KEY");
    const err = new Error(`chave inválida: ${key}`);
    err.stack = `Error: chave inválida: ${key}\n    at f (app.js:1:2)\n    at g`;
    r.c.capture(err, "erro de interface");
    const [queued] = r.queue() as AutomaticReport[];
    expect(JSON.stringify(queued)).not.toContain(mixed(16));
    expect(queued!.title).toBe("Error: chave inválida: [REDACTED_KEY]");
    expect(queued!.diagnostics.frames).toEqual(["at f (app.js:1:2)", "at g"]);
  });

  it.each([
    ["text/html", json({ ok: true }, 200, "text/html")],
    ["HTTP 500", json({ ok: true }, 500)],
    ["no JSON body", () => new Response("ok", { headers: { "content-type": "application/json" } })],
    ["network failure", () => Promise.reject(new TypeError("Load failed"))],
  ])("keeps the report queued on %s", async (_n, reply) => {
    const r = reports({ reply });
    r.c.capture(new Error("x"), "erro de interface");
    await settle();
    expect(r.queue()).toHaveLength(1);
  });

  it("drops the same fingerprint within 15 minutes, also across a restart", async () => {
    const r = reports({ base: "" });
    r.c.capture(new Error("Same  thing"), "erro de interface");
    r.clock.now += 14 * 60_000;
    r.c.capture(new Error("same thing"), "operação assíncrona");
    expect(r.queue()).toHaveLength(1);
    const again = new ErrorReportsController({
      baseUrl: "",
      fetch: r.svc.fetch,
      store: r.store,
      now: () => r.clock.now,
      technical,
      consent: () => true,
    });
    again.capture(new Error("same thing"), "erro de interface");
    expect(r.queue()).toHaveLength(1);
    r.clock.now += 60_001;
    again.capture(new Error("same thing"), "erro de interface");
    expect(r.queue()).toHaveLength(2);
    expect(r.svc.calls).toHaveLength(0); // no address: nothing leaves
  });

  it("keeps the last 20 and sends nothing without consent", async () => {
    const r = reports({ base: "" });
    for (let i = 0; i < 25; i++) r.c.capture(new Error(`e${i}`), "erro de interface");
    const q = r.queue() as { title: string }[];
    expect(q).toHaveLength(20);
    expect(q[0]!.title).toBe("Error: e5");
    const off = reports({ consent: false });
    off.c.capture(new Error("x"), "erro de interface");
    await settle();
    expect(off.queue()).toHaveLength(0);
    expect(off.svc.calls).toHaveLength(0);
  });

  // The consent event can come while the first send is still out; the
  // second case turns reports off (which empties the queue) before it fails.
  it.each([
    ["goes again when that send fails", true, 2],
    ["stays unsent once reports were turned off", false, 1],
  ])("a report flushed while out %s", async (_n, stayOn, calls) => {
    let refuse!: () => void;
    const r = reports({
      reply: () =>
        new Promise<Response>((resolve) => {
          refuse = () => resolve(json({ ok: false }, 503)());
        }),
    });
    r.c.capture(new Error("kept for later"), "erro de interface");
    await settle();
    expect(r.svc.calls).toHaveLength(1);
    r.svc.reply = json({ ok: true });
    const flushed = r.c.flush();
    if (!stayOn) {
      r.consent.on = false;
      r.store.setItem(KEY_PENDING_ERROR_REPORTS, "[]");
    }
    refuse();
    await flushed;
    await settle();
    expect(r.svc.calls).toHaveLength(calls);
    expect(r.queue()).toEqual([]);
  });

  it("sends the stored queue in order, skipping foreign entries", async () => {
    const r = reports();
    r.store.setItem(
      KEY_PENDING_ERROR_REPORTS,
      JSON.stringify([
        { title: "a", description: "d", fingerprint: "a", createdAt: 1, diagnostics: {} },
        "junk",
        { title: 3 },
        { title: "b", description: "d", fingerprint: "b", createdAt: 2, diagnostics: {} },
      ]),
    );
    await r.c.flush();
    expect(r.svc.calls.map((c) => c.body.fingerprint)).toEqual(["a", "b"]);
    expect(r.queue()).toEqual([{ title: 3 }]);
  });
});

describe("manual report", () => {
  const form = { title: "Botão some", description: "token=abc em /home/ana/p" };
  async function send(reply: Reply, base = "http://127.0.0.1:9") {
    const svc = service(reply);
    const c = new ManualReportController({ baseUrl: base, fetch: svc.fetch, technical });
    c.open();
    c.edit(form);
    await c.send();
    return { c, svc, s: c.state.get() };
  }
  it("shows the reference and clears the form on success", async () => {
    const { svc, s } = await send(json({ ok: true, reference: "BUG-42" }));
    expect(svc.calls[0]!.body).toMatchObject({
      kind: "manual",
      category: "bug",
      title: "Botão some",
      description: "token=[REDACTED] em [LOCAL_PATH]",
    });
    expect(s.notice).toEqual({ ok: true, text: "Recebido. Código de referência: BUG-42" });
    expect(s.form.title).toBe("");
  });
  it.each([
    [
      "ok without reference",
      json({ ok: true }),
      "A API de suporte não confirmou o recebimento. Tente novamente mais tarde.",
    ],
    ["an error text", json({ ok: false, error: "Limite atingido." }, 429), "Limite atingido."],
    [
      "text/html",
      json({ ok: true, reference: "R" }, 200, "text/html"),
      "A API de suporte não confirmou o recebimento. Tente novamente mais tarde.",
    ],
    ["a network failure", () => Promise.reject(new TypeError("Load failed")), "Falha ao enviar."],
  ])("keeps the form on %s", async (_n, reply, text) => {
    const { s } = await send(reply);
    expect(s.notice).toEqual({ ok: false, text });
    expect(s.form.title).toBe(form.title);
  });
  it("sends nothing without an address", async () => {
    const { svc, c } = await send(json({ ok: true, reference: "R" }), "");
    expect(c.configured).toBe(false);
    expect(svc.calls).toHaveLength(0);
  });
});

describe("installation ping", () => {
  function ping(
    store: MemoryStore,
    clock: { now: number },
    svc = service(),
    consent = { on: true },
  ) {
    return {
      svc,
      p: new InstallPing({
        baseUrl: "http://127.0.0.1:9",
        fetch: svc.fetch,
        store,
        now: () => clock.now,
        consent: () => consent.on,
        randomUUID: () => "0f8fad5b-d9cb-469f-a165-70867728950e",
        userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15",
        appVersion: "0.8.8",
      }),
    };
  }
  it("goes once per UTC day, across a restart and midnight", async () => {
    const store = new MemoryStore();
    const clock = { now: Date.parse("2026-03-01T23:59:58Z") };
    const a = ping(store, clock);
    expect(await a.p.trigger()).toBe(true);
    expect(a.svc.calls[0]!.body).toEqual({
      installationId: "0f8fad5b-d9cb-469f-a165-70867728950e",
      platform: "linux",
      appVersion: "0.8.8",
    });
    expect(a.svc.calls[0]!.init.credentials).toBe("omit");
    clock.now = Date.parse("2026-03-01T23:59:59Z");
    const b = ping(store, clock); // a restart
    expect(await b.p.trigger()).toBe(false);
    clock.now = Date.parse("2026-03-02T00:00:00Z");
    expect(await b.p.trigger()).toBe(true);
    expect(store.getItem(KEY_INSTALLATION_LAST_SENT)).toBe("2026-03-02");
  });
  it("stores no day when the service answers 500", async () => {
    const store = new MemoryStore();
    const a = ping(store, { now: 0 }, service(json({ ok: true }, 500)));
    expect(await a.p.trigger()).toBe(false);
    expect(store.getItem(KEY_INSTALLATION_LAST_SENT)).toBeNull();
  });
  // The metrics consent can be switched off and on while the first ping is out.
  it.each([
    ["goes again when that send fails", true, 2, "2026-03-01"],
    ["stays unsent once metrics were turned off", false, 1, null],
  ])("a ping asked for while out %s", async (_n, stayOn, calls, day) => {
    const store = new MemoryStore();
    const consent = { on: true };
    let refuse!: () => void;
    const svc = service(
      () =>
        new Promise<Response>((resolve) => {
          refuse = () => resolve(json({ ok: false }, 503)());
        }),
    );
    const a = ping(store, { now: Date.parse("2026-03-01T12:00:00Z") }, svc, consent);
    const first = a.p.trigger();
    await settle();
    expect(svc.calls).toHaveLength(1);
    svc.reply = json({ ok: true });
    expect(await a.p.trigger()).toBe(false); // the one out answers for it
    consent.on = stayOn;
    refuse();
    expect(await first).toBe(stayOn);
    expect(svc.calls).toHaveLength(calls);
    expect(store.getItem(KEY_INSTALLATION_LAST_SENT)).toBe(day);
  });
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0)", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X)", "macos"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["Mozilla/5.0 (iPhone)", "web"],
  ])("platform of %s", (ua, out) => expect(pingPlatform(ua)).toBe(out));
});
