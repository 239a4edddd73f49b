import { describe, expect, it, vi } from "vitest";
import {
  Bridge,
  appVersion,
  installAgent,
  readDroppedFile,
  companionBaseAddress,
  onDragEvents,
  pickBackupDestination,
  pickProjectFolder,
  stderrPayload,
  type BridgeEnv,
  type EventHandler,
  type HostObject,
  type SocketLike,
} from "../../src/host";

function loc(href: string) {
  const u = new URL(href);
  return {
    protocol: u.protocol,
    hostname: u.hostname,
    port: u.port,
    search: u.search,
    origin: u.origin,
  };
}

describe("companion base address", () => {
  it.each([
    ["http://localhost:5173/?companionPort=9000", "http://localhost:9000"],
    ["http://localhost:5173/?companionPort=80", "http://localhost:5173"],
    ["http://localhost:5173/?companionPort=65536", "http://localhost:5173"],
    ["http://localhost:5173/?companionPort=009000", "http://localhost:5173"],
    ["http://localhost:5173/?companionPort=1024", "http://localhost:1024"],
    ["http://localhost:4173/", "http://localhost:8787"],
    ["http://localhost:4173/?companionPort=9000", "http://localhost:9000"],
    ["http://127.0.0.1:8787/", "http://127.0.0.1:8787"],
    ["http://localhost/", "http://localhost:8787"],
    ["http://[::1]:3000/", "http://[::1]:3000"],
    ["https://velmo.example/?companionPort=9000", "http://127.0.0.1:8787"],
    ["http://192.168.0.2:5173/", "http://127.0.0.1:8787"],
  ])("%s → %s", (href, base) => {
    expect(companionBaseAddress(loc(href))).toBe(base);
  });
});

class FakeSocket implements SocketLike {
  onopen: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {}
  close() {
    this.closed = true;
  }
}

function companionEnv(href: string, reply?: (url: string, init: RequestInit) => Promise<Response>) {
  const sockets: FakeSocket[] = [];
  const fetch = vi.fn(reply ?? (async () => new Response("{}")));
  const opened: string[] = [];
  const env: BridgeEnv = {
    host: () => null,
    location: () => loc(href),
    fetch,
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    openWindow: (url) => {
      opened.push(url);
      return null;
    },
  };
  return { env, fetch, sockets, opened };
}

function desktopEnv(host: HostObject): BridgeEnv {
  return {
    host: () => host,
    location: () => loc("velmo://localhost/"),
    fetch: () => Promise.reject(new Error("no fetch in desktop mode")),
    openSocket: () => {
      throw new Error("no socket in desktop mode");
    },
    openWindow: () => null,
  };
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

describe("commands in companion mode", () => {
  it("posts the arguments as JSON to /api/invoke/<name> and resolves with data", async () => {
    const { env, fetch } = companionEnv("http://localhost:5173/?companionPort=9000", async () =>
      json(200, { ok: true, data: [1] }),
    );
    await expect(
      new Bridge(env).invokeCommand("list catalog", { request: { q: "á" } }),
    ).resolves.toEqual([1]);
    expect(fetch).toHaveBeenCalledWith("http://localhost:9000/api/invoke/list%20catalog", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: '{"request":{"q":"á"}}',
    });
    await new Bridge(env).invokeCommand("probe_ruvo");
    expect(fetch.mock.calls[1][1].body).toBe("{}");
  });

  it.each([
    [
      "ok false and no error object",
      () => json(200, { ok: false }),
      "O companion respondeu com HTTP 200.",
    ],
    [
      "an error message",
      () => json(500, { ok: false, error: { message: "Origem local não autorizada" } }),
      "Origem local não autorizada",
    ],
    [
      "a failure status with ok true",
      () => json(502, { ok: true, data: 1 }),
      "O companion respondeu com HTTP 502.",
    ],
    [
      "a body that is not JSON",
      () => new Response("<html>", { status: 404 }),
      "O companion respondeu com HTTP 404.",
    ],
    [
      "a JSON body that is not an object",
      () => json(200, "ok"),
      "O companion respondeu com HTTP 200.",
    ],
    [
      "an empty error message",
      () => json(400, { ok: false, error: { message: "" } }),
      "O companion respondeu com HTTP 400.",
    ],
  ])("rejects on %s", async (_label, reply, text) => {
    const { env } = companionEnv("http://localhost:8787/", async () => reply());
    await expect(new Bridge(env).invokeCommand("x")).rejects.toThrow(text);
  });

  it.each([
    [
      "http://localhost:4173/",
      "O companion local em http://localhost:8787 não está disponível. Inicie `npm run companion` na pasta do projeto e tente novamente.",
    ],
    [
      "http://localhost:5173/?companionPort=9000",
      "O companion local em http://localhost:9000 não está disponível. Para usar esta porta no terminal, execute `RUVO_COMPANION_PORT='9000' npm run companion` na pasta do projeto e tente novamente.",
    ],
  ])("a network failure from %s names the address", async (href, text) => {
    const { env } = companionEnv(href, async () => {
      throw new TypeError("Failed to fetch");
    });
    const err = await new Bridge(env).invokeCommand("x").catch((e: Error) => e);
    expect((err as Error).message).toBe(text);
  });
});

describe("commands in desktop mode", () => {
  it("resolves with the host's reply and rejects with its exact text", async () => {
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === "bad") throw "invalid args `request` for command `bad`: missing field `cwd`";
      return { cmd };
    });
    const bridge = new Bridge(desktopEnv({ invoke, listen: () => () => {} }));
    expect(bridge.isDesktop()).toBe(true);
    await expect(bridge.invokeCommand("good", { a: 1 })).resolves.toEqual({ cmd: "good" });
    expect(invoke).toHaveBeenCalledWith("good", { a: 1 });
    const err = await bridge.invokeCommand("bad").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe(
      "invalid args `request` for command `bad`: missing field `cwd`",
    );
  });
});

describe("runtime events", () => {
  it("companion: one socket on /api/events, ready on open, dispatches by name, ignores junk", async () => {
    const { env, sockets } = companionEnv("http://localhost:5173/?companionPort=9000");
    const frame = vi.fn();
    const status = vi.fn();
    const stderr = vi.fn();
    const ready = new Bridge(env).subscribeRuntimeEvents({ frame, status, stderr });
    expect(sockets).toHaveLength(1);
    expect(sockets[0].url).toBe("ws://localhost:9000/api/events");
    sockets[0].onopen!({});
    const off = await ready;
    for (const data of [
      JSON.stringify({ event: "ruvo://frame", payload: { type: "ready" } }),
      JSON.stringify({ event: "ruvo://stderr", payload: "linha solta" }),
      JSON.stringify({ event: "ruvo://status", payload: { status: "ready" } }),
      JSON.stringify({ event: 5, payload: {} }),
      JSON.stringify({ event: "ruvo://install-progress", payload: {} }),
      JSON.stringify({ event: "toString", payload: {} }),
      "not json",
      JSON.stringify(null),
    ]) {
      sockets[0].onmessage!({ data });
    }
    expect(frame).toHaveBeenCalledWith({ type: "ready" });
    expect(stderr).toHaveBeenCalledWith({ line: "linha solta" });
    expect(status).toHaveBeenCalledTimes(1);
    off();
    expect(sockets[0].closed).toBe(true);
  });

  it("companion: a socket that fails still reports the subscription ready", async () => {
    const { env, sockets } = companionEnv("http://127.0.0.1:8787/");
    const ready = new Bridge(env).subscribe({});
    sockets[0].onerror!({});
    await expect(ready).resolves.toBeTypeOf("function");
  });

  it("desktop: three host listeners, removed together", async () => {
    const listeners = new Map<string, EventHandler>();
    const host: HostObject = {
      invoke: async () => null,
      listen: (event, handler) => {
        listeners.set(event, handler);
        return () => listeners.delete(event);
      },
    };
    const stderr = vi.fn();
    const off = await new Bridge(desktopEnv(host)).subscribeRuntimeEvents({
      frame: vi.fn(),
      status: vi.fn(),
      stderr,
    });
    expect([...listeners.keys()].sort()).toEqual([
      "ruvo://frame",
      "ruvo://status",
      "ruvo://stderr",
    ]);
    listeners.get("ruvo://stderr")!({ line: "x", runtimeGeneration: 2 });
    expect(stderr).toHaveBeenCalledWith({ line: "x", runtimeGeneration: 2 });
    off();
    expect(listeners.size).toBe(0);
  });

  it.each([
    ["a bare text", "falhou", { line: "falhou" }],
    ["null", null, { line: "" }],
    ["a number", 42, { line: "42" }],
    ["an object without line", { msg: "x" }, { line: '{"msg":"x"}' }],
    ["an object whose line is not a text", { line: 5 }, { line: '{"line":5}' }],
  ])("stderr payload: %s", (_label, payload, expected) => {
    expect(stderrPayload(payload)).toEqual(expected);
  });
});

describe("host services", () => {
  function recordingHost(reply: unknown) {
    const calls: [string, unknown][] = [];
    const listeners = new Map<string, EventHandler>();
    const host: HostObject = {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (reply instanceof Error) throw reply.message;
        return reply;
      },
      listen: (event, handler) => {
        listeners.set(event, handler);
        return () => listeners.delete(event);
      },
    };
    return { host, calls, listeners };
  }

  it("pickers call the native dialogs in the desktop window and answer null outside it", async () => {
    const { host, calls } = recordingHost("/home/voce/projeto");
    const desktop = new Bridge(desktopEnv(host));
    await expect(pickProjectFolder(desktop)).resolves.toBe("/home/voce/projeto");
    await pickBackupDestination(desktop);
    expect(calls).toEqual([
      [
        "plugin:dialog|open",
        { options: { multiple: false, title: "Escolha a pasta do projeto", directory: true } },
      ],
      [
        "plugin:dialog|save",
        {
          options: {
            title: "Salvar backup do catálogo",
            defaultPath: "velmo-backup.json",
            filters: [{ name: "Backup Velmo", extensions: ["json"] }],
          },
        },
      ],
    ]);
    const { env, fetch } = companionEnv("http://localhost:8787/");
    await expect(pickProjectFolder(new Bridge(env))).resolves.toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("reads the version through the lazily loaded chunk", async () => {
    const { host, calls } = recordingHost("0.8.8");
    await expect(appVersion(new Bridge(desktopEnv(host)))).resolves.toBe("0.8.8");
    expect(calls).toEqual([["plugin:app|version", {}]]);
  });

  it("turns the four drag events into typed events", () => {
    const { host, listeners } = recordingHost(null);
    const seen: unknown[] = [];
    const off = onDragEvents(new Bridge(desktopEnv(host)), (e) => seen.push(e));
    listeners.get("velmo://drag-enter")!({ paths: ["/tmp/a.txt", 3], position: { x: 1, y: 2 } });
    listeners.get("velmo://drag-drop")!({ paths: ["/tmp/a.txt"], position: { x: 5, y: 6 } });
    listeners.get("velmo://drag-leave")!(null);
    expect(seen).toEqual([
      { kind: "enter", paths: ["/tmp/a.txt"], position: { x: 1, y: 2 } },
      { kind: "drop", paths: ["/tmp/a.txt"], position: { x: 5, y: 6 } },
      { kind: "leave", paths: [], position: null },
    ]);
    off();
    expect(listeners.size).toBe(0);
  });

  it("opens http(s) addresses only: host opener, new tab without opener, blocked tab", async () => {
    const { host, calls } = recordingHost(null);
    await new Bridge(desktopEnv(host)).openExternal("https://example.com/a");
    expect(calls).toEqual([["plugin:opener|open_url", { url: "https://example.com/a" }]]);

    const failing = recordingHost(new Error("sem navegador padrão"));
    await expect(
      new Bridge(desktopEnv(failing.host)).openExternal("https://x.dev"),
    ).rejects.toThrow("Não foi possível abrir o navegador externo. sem navegador padrão");

    const tab = { opener: {} as unknown, location: { replace: vi.fn() } };
    const { env } = companionEnv("http://localhost:8787/");
    await new Bridge({ ...env, openWindow: () => tab }).openExternal("http://example.com/");
    expect(tab.opener).toBeNull();
    expect(tab.location.replace).toHaveBeenCalledWith("http://example.com/");

    await expect(new Bridge(env).openExternal("https://example.com/")).rejects.toThrow(
      "O navegador bloqueou a nova aba. Permita pop-ups e tente novamente.",
    );
    const opened = vi.fn(() => tab);
    await expect(
      new Bridge({ ...env, openWindow: opened }).openExternal("javascript:alert(1)"),
    ).rejects.toThrow();
    expect(opened).not.toHaveBeenCalled();
  });

  it("installation and dropped files are desktop-only; progress is heard only while installing", async () => {
    const { env, fetch } = companionEnv("http://localhost:8787/");
    const companion = new Bridge(env);
    await expect(installAgent(companion, () => {})).rejects.toThrow(
      "A instalação automática do Ruvo está disponível somente no app desktop Velmo.",
    );
    await expect(readDroppedFile(companion, "/tmp/a.txt")).rejects.toThrow(
      "O arraste nativo só está disponível no app desktop Velmo.",
    );
    expect(fetch).not.toHaveBeenCalled();

    const { host, calls, listeners } = recordingHost({ available: true });
    const progress: unknown[] = [];
    const invoke = host.invoke;
    host.invoke = async (cmd, args) => {
      listeners.get("ruvo://install-progress")?.({ stage: "downloading" });
      return invoke(cmd, args);
    };
    const desktop = new Bridge(desktopEnv(host));
    await expect(installAgent(desktop, (p) => progress.push(p))).resolves.toEqual({
      available: true,
    });
    expect(progress).toEqual([{ stage: "downloading" }]);
    expect(listeners.size).toBe(0);
    await readDroppedFile(desktop, "/tmp/a.txt");
    expect(calls).toEqual([
      ["install_ruvo", {}],
      ["read_dropped_prompt_file", { path: "/tmp/a.txt" }],
    ]);
  });
});
