import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applySubagentFrame, type Subagent } from "../../src/agent/subagents";
import { SUBAGENT_EVENT_DELAY_MS } from "../../src/session/subagents";
import { connectReady, harness, settle } from "./harness";

const known: Subagent[] = [
  {
    id: "a",
    agent: "revisor",
    status: "running",
    index: 0,
    description: "rever o diff",
    progress: { message: "lendo src/app.ts" },
    lastUpdate: 10,
  },
];

describe("a subagent frame's payload merged into the list", () => {
  // [what, type, payload, the entry "a" after (or its absence), the entries' ids]
  it.each<[string, string, unknown, Partial<Subagent> | null, string[]]>([
    [
      "a lifecycle payload adds a new entry; 'started' reads as running",
      "subagent_lifecycle",
      { id: "b", agent: "testador", status: "started", index: 1, description: "rodar testes" },
      null,
      ["b", "a"],
    ],
    [
      "a lifecycle payload without progress keeps the old progress",
      "subagent_lifecycle",
      { id: "a", agent: "revisor", status: "completed", index: 0 },
      {
        status: "completed",
        progress: { message: "lendo src/app.ts" },
        description: "rever o diff",
      },
      ["a"],
    ],
    [
      "a progress payload names its entry through its progress and replaces the progress",
      "subagent_progress",
      { progress: { id: "a", status: "running", summary: "passo 2 de 3" }, task: "revisar" },
      {
        status: "running",
        progress: { id: "a", status: "running", summary: "passo 2 de 3" },
        task: "revisar",
        agent: "revisor",
      },
      ["a"],
    ],
    [
      "an event payload merges and keeps the members it lacks",
      "subagent_event",
      { id: "a", status: "failed" },
      { status: "failed", agent: "revisor", index: 0, progress: { message: "lendo src/app.ts" } },
      ["a"],
    ],
    [
      "wrong-typed members keep what the entry held; unknown members are ignored",
      "subagent_event",
      {
        id: "a",
        agent: 7,
        status: 3,
        index: "2",
        progress: "texto",
        description: [],
        extra: { x: 1 },
      },
      {
        status: "running",
        agent: "revisor",
        index: 0,
        progress: { message: "lendo src/app.ts" },
        description: "rever o diff",
      },
      ["a"],
    ],
  ])("%s", (_what, type, payload, entry, ids) => {
    const out = applySubagentFrame(known, type, payload, 99);
    expect(out.map((s) => s.id)).toEqual(ids);
    const a = out.find((s) => s.id === "a")!;
    if (entry) expect(a).toMatchObject({ ...entry, lastUpdate: 99 });
    else expect(a).toEqual(known[0]);
    expect(a).not.toHaveProperty("extra");
  });

  it.each<[string, string, unknown]>([
    ["a missing payload", "subagent_lifecycle", undefined],
    ["a payload that is not an object", "subagent_event", ["a"]],
    ["a payload without id", "subagent_lifecycle", { agent: "x", status: "running" }],
    ["a new entry without agent", "subagent_event", { id: "novo", status: "running" }],
    ["an id of the wrong type", "subagent_lifecycle", { id: 5, agent: "x" }],
    ["a progress payload without progress", "subagent_progress", { id: "a", status: "done" }],
    ["a progress whose id is missing", "subagent_progress", { progress: { status: "done" } }],
  ])("%s leaves the list as it was", (_what, type, payload) => {
    expect(applySubagentFrame(known, type, payload, 99)).toEqual(known);
  });
});

describe("subagent frames in the session controller", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("show the frame's entry before the scheduled re-read, which follows once for several frames", async () => {
    const h = harness();
    const gen = await connectReady(h);
    await settle();
    const readsBefore = h.written("get_subagents").length;
    // The re-read stays unanswered: what the list shows comes from the frames alone.
    h.answers.set("get_subagents", () => undefined);
    h.emitFrame(gen, {
      type: "subagent_lifecycle",
      payload: { id: "w1", agent: "revisor", status: "started", index: 0 },
    });
    h.emitFrame(gen, {
      type: "subagent_progress",
      payload: { progress: { id: "w1", status: "running", message: "lendo o diff" } },
    });
    h.emitFrame(gen, { type: "subagent_event", payload: { id: "w1", status: "running" } });
    expect(h.controller.snapshot.subagents).toMatchObject([
      { id: "w1", agent: "revisor", status: "running", progress: { message: "lendo o diff" } },
    ]);
    expect(h.written("get_subagents")).toHaveLength(readsBefore);
    await vi.advanceTimersByTimeAsync(SUBAGENT_EVENT_DELAY_MS);
    expect(h.written("get_subagents")).toHaveLength(readsBefore + 1);
    // A frame of another runtime touches nothing.
    h.emitFrame(gen + 1, {
      type: "subagent_lifecycle",
      payload: { id: "w2", agent: "outro", status: "running" },
    });
    expect(h.controller.snapshot.subagents.map((s) => s.id)).toEqual(["w1"]);
    h.controller.dispose();
  });

  it("a re-read keeps the finished entries it no longer lists", async () => {
    const h = harness();
    const gen = await connectReady(h);
    await settle();
    h.emitFrame(gen, {
      type: "subagent_lifecycle",
      payload: { id: "w1", agent: "revisor", status: "completed", index: 0 },
    });
    h.answers.set("get_subagents", () => ({
      success: true,
      data: { subagents: [{ id: "w2", agent: "testador", status: "running" }] },
    }));
    await h.controller.refreshSubagents();
    expect(h.controller.snapshot.subagents.map((s) => [s.id, s.status])).toEqual([
      ["w2", "running"],
      ["w1", "completed"],
    ]);
    h.controller.dispose();
  });
});
