import { describe, expect, test } from "vitest";
import { ModelsController } from "../../src/models/controller";
import { initialSessionState, type SessionState } from "../../src/session/state";
import { createStore } from "../../src/ui/store";

function harness() {
  const session = createStore<SessionState>(initialSessionState());
  const asks: { resolve(v: unknown[]): void; reject(e: Error): void }[] = [];
  const sets: string[] = [];
  const kv = new Map<string, string>();
  let failChange: Error | null = null;
  const models = new ModelsController({
    session,
    getAvailableModels: () => new Promise((resolve, reject) => asks.push({ resolve, reject })),
    changeModel: async (p, id) => {
      if (failChange) throw failChange;
      sets.push(`${p}/${id}`);
    },
    currentSessionId: () => "cat-1",
    store: {
      getItem: (k) => kv.get(k) ?? null,
      setItem: (k, v) => void kv.set(k, v),
      removeItem: (k) => void kv.delete(k),
    },
  });
  const connect = (sessionId: string, sessionFile = "f") =>
    session.set((s) => ({
      ...s,
      status: "pronto",
      session: { ...(s.session ?? {}), sessionId, sessionFile },
    }));
  return {
    session,
    asks,
    sets,
    kv,
    models,
    connect,
    failWith: (e: Error | null) => void (failChange = e),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("model list refresh", () => {
  test("asked on connection and on a new agent session; only the newest answer applies; empties on disconnect", async () => {
    const h = harness();
    h.models.start();
    expect(h.asks).toHaveLength(0);
    h.connect("a");
    expect(h.asks).toHaveLength(1);
    h.session.set((s) => ({ ...s, status: "executando" }));
    expect(h.asks).toHaveLength(1);
    h.connect("b");
    expect(h.asks).toHaveLength(2);
    h.asks[1]!.resolve([{ provider: "p", id: "new" }]);
    h.asks[0]!.resolve([{ provider: "p", id: "old" }]);
    await flush();
    expect(h.models.state.get().list.map((m) => m.id)).toEqual(["new"]);
    h.connect("b", "other-file");
    expect(h.asks).toHaveLength(3);
    h.session.set((s) => ({ ...s, status: "desconectado" }));
    h.asks[2]!.reject(new Error("late"));
    await flush();
    expect(h.models.state.get()).toMatchObject({ list: [], loading: false, error: null });
  });

  test("an error shows and keeps nothing stale loading", async () => {
    const h = harness();
    h.models.start();
    h.connect("a");
    h.asks[0]!.reject(new Error("falhou"));
    await flush();
    expect(h.models.state.get()).toMatchObject({ loading: false, error: "falhou" });
  });
});

describe("picking and favourites", () => {
  test("a pick sends the change and stores it for the catalogue session; a failure shows and stores nothing", async () => {
    const h = harness();
    h.failWith(new Error("recusado"));
    await expect(h.models.pick({ provider: "p", id: "x" })).rejects.toThrow("recusado");
    expect(h.models.state.get().error).toBe("recusado");
    expect(h.kv.has("ruvo-roruvo.session-model-preferences.v1")).toBe(false);
    h.failWith(null);
    await h.models.pick({ provider: "p", id: "x" });
    expect(h.sets).toEqual(["p/x"]);
    expect(JSON.parse(h.kv.get("ruvo-roruvo.session-model-preferences.v1")!)).toEqual({
      "cat-1": { provider: "p", id: "x" },
    });
  });

  test("favourites toggle and persist", () => {
    const h = harness();
    h.models.toggleFavorite("p/x");
    h.models.toggleFavorite("p/y");
    h.models.toggleFavorite("p/x");
    expect(JSON.parse(h.kv.get("ruvo-studio:model-favorites")!)).toEqual(["p/y"]);
  });
});
