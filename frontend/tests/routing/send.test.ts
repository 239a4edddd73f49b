// The routed send against the scripted agent: the order of the frames, the
// route set back when a switch fails, and the classifier never blocking.
import { describe, expect, it } from "vitest";
import type { AutoRouteDecision } from "../../src/contract/commands.gen";
import type { ModelEntry } from "../../src/models/model";
import { PromptNotSentError } from "../../src/rpc/errors";
import { RoutingController } from "../../src/routing/controller";
import { KEY_AUTO_ROUTE_HISTORY, KEY_AUTO_ROUTING } from "../../src/storage";
import { MemoryStore, counter } from "../composer/memoryStore";
import { connectReady, harness, settle } from "../session/harness";

const OFFERED: ModelEntry[] = [
  { provider: "cur", id: "atual", name: "Modelo Atual", thinking: ["low", "high"] },
  { provider: "fast", id: "leve-1", thinking: ["minimal", "low"] },
  { provider: "big", id: "grande-2", reasoning: false },
];
const decision = (d: Partial<AutoRouteDecision> = {}): AutoRouteDecision => ({
  tier: "light",
  proposedTier: "light",
  benchmarkCategory: "coding",
  confidence: 0.9,
  inputTokens: 120,
  costUsd: 0.00012,
  durationMs: 40,
  model: "vav",
  source: "vav",
  ...d,
});

async function setup(prefs: Record<string, unknown>, classify: () => Promise<AutoRouteDecision>) {
  const h = harness();
  h.agentState["model" as "sessionId"] = {
    provider: "cur",
    id: "atual",
    name: "Modelo Atual",
  } as never;
  h.agentState["thinkingLevel" as "sessionId"] = "medium";
  h.answers.set("set_model", () => ({ success: true }));
  h.answers.set("set_thinking_level", () => ({ success: true }));
  await connectReady(h);
  const store = new MemoryStore();
  store.data.set(
    KEY_AUTO_ROUTING,
    JSON.stringify({
      enabled: true,
      models: { light: "fast/leve-1", standard: "cur/atual", complex: "big/grande-2" },
      ...prefs,
    }),
  );
  const order: string[] = [];
  const warnings: string[] = [];
  const classified: unknown[] = [];
  const routing = new RoutingController<[]>({
    session: h.controller.state,
    models: () => OFFERED,
    classify: (req) => {
      order.push("classify");
      classified.push(req);
      return classify();
    },
    benchmarks: async () => ({ stale: false }),
    setModel: (p, id) => h.controller.changeModel(p, id),
    setThinking: (l) => h.controller.changeThinking(l),
    sendPrompt: (p, images) => h.controller.sendPrompt(p, images),
    workerRouting: null,
    warn: (t) => warnings.push(t),
    newId: counter("d-"),
    now: () => 99,
    store,
  });
  const frames = () =>
    h.writes
      .map((w) => w.frame)
      .filter((f) => ["set_model", "set_thinking_level", "prompt"].includes(f.type))
      .map((f) =>
        f.type === "prompt" ? `prompt:${f.message}` : `${f.type}:${f.modelId ?? f.level}`,
      );
  const history = () => JSON.parse(store.data.get(KEY_AUTO_ROUTE_HISTORY) ?? "[]");
  return { h, routing, order, warnings, classified, frames, history };
}

describe("routed send", () => {
  it("classifies only the classification text, switches model then level, then sends", async () => {
    const t = await setup({}, async () => decision());
    await t.routing.send("prompt inteiro com anexos", [], "texto curto");
    expect(t.classified).toEqual([
      { prompt: "texto curto", confidenceThreshold: 0.62, fallbackModel: "" },
    ]);
    expect(t.frames()).toEqual([
      "set_model:leve-1",
      "set_thinking_level:low",
      "prompt:prompt inteiro com anexos",
    ]);
    expect(t.history()).toEqual([
      expect.objectContaining({
        id: "d-1",
        tier: "light",
        classifierSource: "vav",
        provider: "fast",
        modelId: "leve-1",
        thinkingLevel: "low",
        routerInputTokens: 120,
        outcome: "routed",
        selectionMode: "manual",
      }),
    ]);
    expect(t.warnings).toEqual([]);
  });

  it("a failing level switch sets the model back, sends nothing and says why", async () => {
    const t = await setup({}, async () => decision({ tier: "complex" }));
    t.h.answers.set("set_thinking_level", (f) =>
      f.level === "off" ? { success: false, error: "nível recusado" } : { success: true },
    );
    const err = await t.routing.send("olá", [], "olá").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(PromptNotSentError);
    expect((err as Error).message).toBe(
      "Não consegui aplicar a rota automática; a mensagem não foi enviada. nível recusado",
    );
    expect(t.frames()).toEqual([
      "set_model:grande-2",
      "set_thinking_level:off",
      "set_model:atual",
      "set_thinking_level:medium",
    ]);
    expect(t.history()).toEqual([]);
  });

  it.each([
    [
      "a classifier failure",
      () => Promise.reject(new Error("sem rede")),
      "O roteador não respondeu. Enviei ao modelo atual (Modelo Atual). sem rede",
      {
        tier: "uncertain",
        classifierSource: "none",
        confidence: null,
        outcome: "fallback",
        routerDurationMs: 0,
      },
    ],
    [
      "an uncertain tier without confidence",
      async () => decision({ tier: "uncertain", confidence: null }),
      "Classificação incerta (0%). Mantive o modelo atual.",
      { tier: "uncertain", classifierSource: "vav", outcome: "kept-current" },
    ],
    [
      "a manual tier whose model is not offered",
      async () => decision({ tier: "standard" }),
      "Não encontrei o modelo configurado para tarefas standard. Mantive o modelo atual.",
      { tier: "standard", outcome: "fallback" },
    ],
  ] as const)(
    "%s sends to the current model with a warning",
    async (_, classify, warning, record) => {
      const t = await setup(
        { models: { light: "", standard: "gone/x", complex: "" } },
        classify as () => Promise<AutoRouteDecision>,
      );
      await t.routing.send("olá", [], "olá");
      expect(t.frames()).toEqual(["prompt:olá"]);
      expect(t.warnings).toEqual([warning]);
      expect(t.history()).toEqual([
        expect.objectContaining({
          ...record,
          provider: "cur",
          modelId: "atual",
          thinkingLevel: "medium",
        }),
      ]);
    },
  );

  it("by ranking without an eligible model keeps the current one; routing off only sends", async () => {
    const t = await setup({ selectionMode: "benchmark" }, async () =>
      decision({ benchmarkCategory: "agentic" }),
    );
    await t.routing.send("a", [], "a");
    expect(t.warnings).toEqual([
      "Não encontrei modelo autenticado com correspondência inequívoca no ranking agentic. Mantive o modelo atual.",
    ]);
    const off = await setup({ enabled: false }, async () => decision());
    await off.routing.send("b", [], "b");
    await settle();
    expect(off.order).toEqual([]);
    expect(off.frames()).toEqual(["prompt:b"]);
  });

  it("by ranking picks the best offered model of the decision's category and records how", async () => {
    const t = await setup({ selectionMode: "benchmark", objective: "quality" }, async () =>
      decision({ tier: "complex", benchmarkCategory: "coding" }),
    );
    t.routing["own"].set((s) => ({
      ...s,
      catalog: {
        source: "t",
        updatedAt: 5,
        benchmarks: {
          coding: [
            {
              id: "grande-2",
              canonicalSlug: "",
              name: "",
              rank: 1,
              promptUsdPerToken: 1,
              completionUsdPerToken: 1,
            },
            {
              id: "leve-1",
              canonicalSlug: "",
              name: "",
              rank: 2,
              promptUsdPerToken: 1,
              completionUsdPerToken: 1,
            },
          ],
          agentic: [],
          intelligence: [],
          latency: [],
        },
      },
    }));
    await t.routing.send("c", [], "c");
    expect(t.frames()).toEqual(["set_model:grande-2", "set_thinking_level:off", "prompt:c"]);
    expect(t.history()[0]).toMatchObject({
      benchmarkCategory: "coding",
      objective: "quality",
      benchmarkRank: 1,
      benchmarkCandidates: 2,
      benchmarkCatalogUpdatedAt: 5,
    });
  });
});

describe("workers' routing", () => {
  it("sends the rules on start and on each change while connected; a failure warns only while enabled", async () => {
    const h = harness();
    await connectReady(h);
    const sent: object[] = [];
    const warnings: string[] = [];
    let fail = false;
    const routing = new RoutingController<[]>({
      session: h.controller.state,
      models: () => [],
      classify: async () => decision(),
      benchmarks: async () => ({ stale: false }),
      setModel: async () => {},
      setThinking: async () => {},
      sendPrompt: async () => {},
      workerRouting: async (r) => {
        sent.push(r);
        if (fail) throw new Error("companion fora");
      },
      warn: (t) => warnings.push(t),
      newId: counter("d-"),
      now: () => 1,
      store: new MemoryStore(),
    });
    const stop = routing.start();
    expect(sent).toHaveLength(1);
    const prefs = routing.state.get().prefs;
    fail = true;
    routing.save({ ...prefs, roleModels: { ...prefs.roleModels, review: "big/grande-2" } });
    await settle();
    expect(sent).toHaveLength(2);
    expect(sent[1]).toMatchObject({ roleModels: { review: "big/grande-2" }, defaultModel: "" });
    expect(warnings).toEqual([]);
    routing.save({ ...routing.state.get().prefs, enabled: true });
    await settle();
    expect(warnings).toEqual([
      "Os workers ainda não receberam as regras de roteamento desta sessão. companion fora",
    ]);
    // Saving the same preferences again changes nothing.
    routing.save(routing.state.get().prefs);
    expect(sent).toHaveLength(3);
    stop();
  });
});
