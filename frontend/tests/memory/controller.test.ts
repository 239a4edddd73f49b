import { describe, expect, test } from "vitest";
import { MemoryController, memoryHint, type MemoryDeps } from "../../src/memory/controller";
import {
  initialSessionState,
  type SessionState,
  type SessionStatus,
} from "../../src/session/state";
import { createStore } from "../../src/ui/store";

const found = { available: true, binary: "/bin/ruvo", version: "1", currentDir: "/", error: null };

interface Opts {
  setBackend?: (backend: string) => Promise<unknown>;
  reconnect?: () => Promise<void>;
  legacy?: string | null;
}

function harness(o: Opts = {}) {
  const session = createStore<SessionState>({ ...initialSessionState(), binary: "/bin/ruvo" });
  const calls: string[] = [];
  const reads: {
    args: [string | null, boolean];
    resolve(v: unknown): void;
    reject(e: Error): void;
  }[] = [];
  let legacy = o.legacy ?? null;
  const deps: MemoryDeps = {
    session,
    getSettings: (binary, choice) =>
      new Promise((resolve, reject) => reads.push({ args: [binary, choice], resolve, reject })),
    setBackend: async (_b, backend) => {
      calls.push(`set:${backend}`);
      return o.setBackend ? o.setBackend(backend) : backend;
    },
    setHindsightUrl: async (_b, url) => (calls.push(`url:${url}`), url),
    testHindsight: async () => ({ status: 204 }),
    legacyChoice: () => legacy === "1",
    clearLegacyChoice: () => void (legacy = null),
    hasSession: () => true,
    saveNow: async () => void calls.push("save"),
    reconnect: async () => {
      calls.push("reconnect");
      if (o.reconnect) await o.reconnect();
    },
    runMemoryCommand: async (args) => void calls.push(`/memory ${args}`),
  };
  const memory = new MemoryController(deps);
  const status = (s: SessionStatus) => session.set((x) => ({ ...x, status: s }));
  return { session, calls, reads, memory, status, legacy: () => legacy };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

test.each([
  [
    { reading: true, applying: true, running: true, connected: true },
    "Verificando o backend de memória…",
  ],
  [
    { reading: false, applying: true, running: true, connected: true },
    "Aplicando backend e reconectando a sessão…",
  ],
  [
    { reading: false, applying: false, running: true, connected: true },
    "Aguarde o fim da execução para trocar o backend.",
  ],
  [
    { reading: false, applying: false, running: false, connected: true },
    "Aplicado nesta sessão após reconexão.",
  ],
  [
    { reading: false, applying: false, running: false, connected: false },
    "Aplicado na próxima sessão Ruvo conectada.",
  ],
])("hint %j", (s, text) => expect(memoryHint(s)).toBe(text));

describe("reading", () => {
  test("nothing without a found agent; then only the newest of two reads applies", async () => {
    const h = harness();
    h.memory.start();
    expect(h.reads).toHaveLength(0);
    h.session.set((s) => ({ ...s, probe: found }));
    h.session.set((s) => ({ ...s, binary: "/other/ruvo" }));
    expect(h.reads.map((r) => r.args[0])).toEqual(["/bin/ruvo", "/other/ruvo"]);
    h.reads[1]!.resolve({ backend: "hindsight", hindsightApiUrl: "http://h:1" });
    h.reads[0]!.resolve({ backend: "local", hindsightApiUrl: "http://old" });
    await flush();
    expect(h.memory.state.get()).toMatchObject({
      backend: "hindsight",
      hindsightApiUrl: "http://h:1",
      reading: false,
    });
  });

  test("the legacy marker stays after a failed read and goes after a successful one; an unknown backend keeps the shown one", async () => {
    const h = harness({ legacy: "1" });
    h.session.set((s) => ({ ...s, probe: found }));
    h.memory.start();
    expect(h.reads[0]!.args).toEqual(["/bin/ruvo", true]);
    h.reads[0]!.reject(new Error("falhou"));
    await flush();
    expect(h.legacy()).toBe("1");
    expect(h.memory.state.get().error).toBe("falhou");
    void h.memory.read();
    expect(h.reads[1]!.args[1]).toBe(true);
    h.reads[1]!.resolve({ backend: "cloud", hindsightApiUrl: "http://x" });
    await flush();
    expect(h.legacy()).toBeNull();
    expect(h.memory.state.get()).toMatchObject({
      backend: "off",
      hindsightApiUrl: "http://x",
      error: null,
    });
  });
});

describe("changing the backend", () => {
  test("refused during a run, the value kept; the same value does nothing", async () => {
    const h = harness();
    h.status("executando");
    await h.memory.changeBackend("local");
    expect(h.memory.state.get()).toMatchObject({
      backend: "off",
      error: "A sessão está executando. Aguarde terminar antes de trocar o backend de memória.",
    });
    h.status("pronto");
    await h.memory.changeBackend("off");
    expect(h.calls).toEqual([]);
  });

  test.each([
    [
      "the command fails",
      { setBackend: async () => Promise.reject(new Error("sem config")) },
      [],
      "off",
      "sem config",
    ],
    [
      "the reconnection fails and the revert works",
      {
        reconnect: (() => {
          let n = 0;
          return async () => {
            if (n++ === 0) throw new Error("caiu.");
          };
        })(),
      },
      ["save", "reconnect", "set:off", "reconnect"],
      "off",
      "caiu. A alteração foi revertida.",
    ],
    [
      "the reconnection and the revert fail",
      { reconnect: async () => Promise.reject(new Error("caiu.")) },
      ["save", "reconnect", "set:off", "reconnect"],
      "off",
      "caiu. Não foi possível reverter automaticamente: caiu.",
    ],
    ["all goes well", {}, ["save", "reconnect"], "local", null],
  ])("%s", async (_name, opts, after, backend, error) => {
    const h = harness(opts as Opts);
    h.status("pronto");
    await h.memory.changeBackend("local");
    expect(h.calls).toEqual(["set:local", ...after]);
    expect(h.memory.state.get()).toMatchObject({ backend, error, applying: false });
  });

  test("not connected: the command alone, no reconnection", async () => {
    const h = harness();
    await h.memory.changeBackend("dovaded");
    expect(h.calls).toEqual(["set:dovaded"]);
  });
});

test("Hindsight: the same address does nothing, a new one is saved and reconnects under hindsight; the test says ready", async () => {
  const h = harness();
  h.status("executando");
  await h.memory.saveHindsightUrl("http://h:2");
  expect(h.memory.state.get().error).toBe(
    "Aguarde a execução terminar antes de alterar a conexão do Hindsight.",
  );
  h.status("pronto");
  await h.memory.saveHindsightUrl(" http://127.0.0.1:8888 ");
  expect(h.calls).toEqual([]);
  await h.memory.changeBackend("hindsight");
  h.calls.length = 0;
  await h.memory.saveHindsightUrl("http://h:2 ");
  expect(h.calls).toEqual(["url:http://h:2", "save", "reconnect"]);
  await h.memory.testHindsight("http://h:2");
  expect(h.memory.state.get().ready).toBe("Pronto · HTTP 204");
});
