import { describe, expect, it } from "vitest";
import * as s from "../../src/storage";

class MemoryStore implements s.KeyValueStore {
  data = new Map<string, string>();
  failWrites = false;
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new DOMException("quota", "QuotaExceededError");
    this.data.set(k, v);
  }
  removeItem(k: string) {
    if (this.failWrites) throw new DOMException("denied", "SecurityError");
    this.data.delete(k);
  }
}

function storeWith(entries: Record<string, string>) {
  const m = new MemoryStore();
  for (const [k, v] of Object.entries(entries)) m.data.set(k, v);
  return m;
}

describe("lenient access", () => {
  it("treats missing, malformed and throwing storage as defaults and ignores failed writes", () => {
    expect(s.readSidebarWidth(null)).toBe(310);
    expect(
      s.readCatalogPreferences(storeWith({ [s.KEY_CATALOG_PREFERENCES]: "{not json" })),
    ).toEqual(s.DEFAULT_CATALOG_PREFERENCES);
    const throwing: s.KeyValueStore = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("SecurityError");
      },
      removeItem: () => {},
    };
    expect(s.readUiPreferences(throwing)).toEqual({ fontScale: 1 });
    const full = new MemoryStore();
    full.failWrites = true;
    expect(s.writeSidebarWidth(300, full)).toBe(false);
    expect(s.writeDraft("a", "oi", full)).toBe(false);
    expect(s.readLegacyMemoryChoice(full)).toBe(false);
  });
});

describe("layout values", () => {
  it.each<[string, string, (st: s.KeyValueStore) => unknown, unknown]>([
    ["sidebar 600", "600", s.readSidebarWidth, 310],
    ["sidebar 259", "259", s.readSidebarWidth, 310],
    ["sidebar 400.5", "400.5", s.readSidebarWidth, 400.5],
    ["sidebar text", "largo", s.readSidebarWidth, 310],
    ["side panel 339", "339", s.readSidePanelWidth, null],
    ["side panel 340", "340", s.readSidePanelWidth, 340],
    ["tree 149", "149", s.readProjectTreeWidth, 230],
    ["tree 900", "900", s.readProjectTreeWidth, 900],
    ["right panel true", "true", s.readRightPanelOpen, true],
    ["right panel TRUE", "TRUE", s.readRightPanelOpen, false],
  ])("%s", (label, stored, read, expected) => {
    const key = label.startsWith("sidebar")
      ? s.KEY_SIDEBAR_WIDTH
      : label.startsWith("side panel")
        ? s.KEY_SIDE_PANEL_WIDTH
        : label.startsWith("tree")
          ? s.KEY_PROJECT_TREE_WIDTH
          : s.KEY_RIGHT_PANEL_OPEN;
    expect(read(storeWith({ [key]: stored }))).toBe(expected);
  });

  it.each([
    [2, 1.4],
    [0.1, 0.8],
    [1.26, 1.3],
    [0.85, 0.9],
    ["1.2", 1],
    [null, 1],
    [Number.NaN, 1],
  ])("font scale %s reads as %s", (stored, expected) => {
    const st = storeWith({ [s.KEY_UI_PREFERENCES]: JSON.stringify({ fontScale: stored }) });
    expect(s.readUiPreferences(st).fontScale).toBe(expected);
  });

  it("panel keys fall back to the panel's own default on a foreign value", () => {
    const st = storeWith({ [s.PANEL_KEYS.goal]: "yes" });
    expect(s.readPanelOpen(s.PANEL_KEYS.goal, true, st)).toBe(true);
    s.writePanelOpen(s.panelAgentTranscriptKey("sub-1"), false, st);
    expect(st.data.get("ruvo-studio:panel-agent-transcript-open:sub-1")).toBe("false");
    expect(s.readPanelOpen(s.panelAgentTranscriptKey("sub-1"), true, st)).toBe(false);
  });
});

describe("catalogue preferences", () => {
  it("reads each field leniently", () => {
    const roots = Array.from({ length: 40 }, (_, i) => `/home/voce/r${i}`);
    const prefs = s.normalizeCatalogPreferences({
      scope: "everything",
      sessionSort: "title_desc",
      view: "sessions_by_day",
      includeArchived: "yes",
      dateRange: "7d",
      dateField: "project_created",
      extraSessionRoots: [
        "relative/path",
        "/Home/A",
        "/home/a",
        "/home/a",
        "C:\\Users\\x",
        "\\\\srv\\share",
        "/" + "x".repeat(2048),
        5,
        ...roots,
      ],
      originFilter: "ruvo",
      groupRecents: false,
      pinnedProjectIds: ["p1", "p1", "", "x".repeat(129), "y".repeat(128), 3],
    });
    expect(prefs).toMatchObject({
      scope: "all",
      sessionSort: "title_desc",
      view: "sessions",
      includeArchived: false,
      dateRange: "7d",
      dateField: "project_created",
      originFilter: "ruvo",
      groupRecents: false,
      pinnedProjectIds: ["p1", "y".repeat(128)],
      pinnedSessionIds: [],
    });
    expect(prefs.extraSessionRoots.slice(0, 4)).toEqual([
      "/Home/A",
      "/home/a",
      "C:\\Users\\x",
      "\\\\srv\\share",
    ]);
    expect(prefs.extraSessionRoots).toHaveLength(32);
  });

  it("keeps at most 200 pins and writes the fixed project order and version", () => {
    const st = new MemoryStore();
    const pins = Array.from({ length: 250 }, (_, i) => `s${i}`);
    s.writeCatalogPreferences({ ...s.DEFAULT_CATALOG_PREFERENCES, pinnedSessionIds: pins }, st);
    const raw = JSON.parse(st.data.get(s.KEY_CATALOG_PREFERENCES)!);
    expect(raw).toMatchObject({ projectSort: "created_desc", version: 4 });
    expect(raw.pinnedSessionIds).toHaveLength(200);
    expect(s.readCatalogPreferences(st).pinnedSessionIds[199]).toBe("s199");
  });

  it("sections are closed unless stored exactly true", () => {
    const st = storeWith({
      [s.KEY_CATALOG_SECTIONS]: JSON.stringify({ projects: true, recents: "true" }),
    });
    expect(s.readCatalogSections(st)).toEqual({ projects: true, recents: false, pinned: false });
  });
});

describe("composer records", () => {
  it("drafts keep non-empty texts of the last 50 sessions, the session written last being newest", () => {
    const st = new MemoryStore();
    for (let i = 0; i < 55; i += 1) s.writeDraft(`s${i}`, `texto ${i}`, st);
    s.writeDraft("s10", "de novo", st);
    s.writeDraft("s54", "", st);
    const drafts = s.readDrafts(st);
    expect(Object.keys(drafts)).toHaveLength(49);
    expect(Object.keys(drafts).at(-1)).toBe("s10");
    expect(drafts.s54).toBeUndefined();
    expect(drafts.s4).toBeUndefined();
  });

  it("queues drop bad prompts, keep 20 a session and 100,000 characters a text", () => {
    const ok = (i: number) => ({ id: `q${i}`, text: `t${i}`, createdAt: i });
    const st = storeWith({
      [s.KEY_PROMPT_QUEUES]: JSON.stringify({
        a: [...Array.from({ length: 25 }, (_, i) => ok(i))],
        b: [
          { id: "x", text: "y".repeat(100_001), createdAt: 1 },
          { id: "z", text: "ok", createdAt: 1, deliveryState: "sent" },
          { id: "w", text: "ok", createdAt: 1, deliveryState: "uncertain" },
          { text: "no id", createdAt: 1 },
        ],
        c: [],
        d: "nope",
      }),
    });
    const q = s.readPromptQueues(st);
    expect(q.a).toHaveLength(20);
    expect(q.b).toEqual([{ id: "w", text: "ok", createdAt: 1, deliveryState: "uncertain" }]);
    expect(Object.keys(q)).toEqual(["a", "b"]);
  });

  it("attempts read back as uncertain, validate their fields and drop the oldest beyond 50", () => {
    const st = new MemoryStore();
    const attempt = (i: number): s.PromptAttempt => ({
      id: `a${i}`,
      sessionId: `s${i}`,
      createdAt: 1000 - i,
      fingerprint: "2-af63bd4c8601b7df",
      attachmentCount: 0,
      state: "sending",
    });
    for (let i = 0; i < 51; i += 1)
      expect(s.writePromptAttempt(`s${i}`, attempt(i), st)).toBe(true);
    const all = s.readPromptAttempts(st);
    expect(Object.keys(all)).toHaveLength(50);
    expect(all.s50).toBeUndefined(); // the oldest by createdAt
    expect(Object.values(all).every((a) => a.state === "uncertain")).toBe(true);
    expect(s.writePromptAttempt("s1", { ...attempt(1), attachmentCount: 21 }, st)).toBe(false);
    expect(s.writePromptAttempt("s1", { ...attempt(1), fingerprint: "nope" }, st)).toBe(false);
    expect(s.writePromptAttempt("s2", { ...attempt(2), fingerprint: "10-0123abcd" }, st)).toBe(
      true,
    );
    s.writePromptAttempt("s3", null, st);
    expect(s.readPromptAttempts(st).s3).toBeUndefined();
  });

  it("interrupted runs keep one per session, the later one", () => {
    const turn = (sessionId: string, savedAt: number) => ({
      sessionId,
      savedAt,
      activity: { state: "cancelled" },
    });
    const list = s.normalizeInterruptedTurns([
      turn("a", 1),
      turn("b", 2),
      turn("a", 3),
      { sessionId: "c" },
    ]);
    expect(list.map((t) => [t.sessionId, t.savedAt])).toEqual([
      ["b", 2],
      ["a", 3],
    ]);
  });
});

describe("models, routing and the rest", () => {
  it("usage history drops invalid and repeated records and keeps the last 2,000", () => {
    const st = new MemoryStore();
    const rec = (id: string, extra: Record<string, unknown> = {}) => ({
      id,
      createdAt: 1,
      provider: "openai",
      modelId: "gpt",
      source: "session-turn",
      sessionId: "s",
      usage: { inputTokens: 1, outputTokens: 2, totalTokens: 3, costUsd: null },
      ...extra,
    });
    s.addModelUsage(
      [
        rec("a"),
        rec("a"),
        rec("b", { source: "other" }),
        rec("c", { usage: { inputTokens: -1, outputTokens: 0, totalTokens: 0, costUsd: 0 } }),
      ],
      st,
    );
    expect(s.readModelUsage(st).map((r) => r.id)).toEqual(["a"]);
    s.addModelUsage(
      Array.from({ length: 2001 }, (_, i) => rec(`r${i}`)),
      st,
    );
    const all = s.readModelUsage(st);
    expect(all).toHaveLength(2000);
    expect(all[0].id).toBe("r1");
  });

  it("session model choices need both texts; favourites keep texts only", () => {
    const st = storeWith({
      [s.KEY_SESSION_MODEL_PREFERENCES]: JSON.stringify({
        a: { provider: "x", id: "y" },
        b: { provider: "", id: "y" },
        c: { id: "y" },
      }),
      [s.KEY_MODEL_FAVORITES]: JSON.stringify(["openai/gpt", 3, null]),
    });
    expect(s.readSessionModelPreferences(st)).toEqual({ a: { provider: "x", id: "y" } });
    expect(s.readModelFavorites(st)).toEqual(["openai/gpt"]);
  });

  it.each([
    [0.3, 0.5],
    [0.99, 0.95],
    [0.7, 0.7],
    ["0.7", 0.62],
  ])("routing threshold %s reads as %s", (stored, expected) => {
    expect(s.normalizeAutoRouting({ confidenceThreshold: stored }).confidenceThreshold).toBe(
      expected,
    );
  });

  it("routing settings take defaults for foreign values", () => {
    const r = s.normalizeAutoRouting({
      enabled: "true",
      objective: "cheap",
      classifierFallbackModel: "semBarra",
      roleModels: { seo: "a/b", bogus: "x" },
    });
    expect(r).toMatchObject({
      enabled: false,
      objective: "balanced",
      selectionMode: "manual",
      scope: "all",
      classifierFallbackModel: "",
    });
    expect(Object.keys(r.roleModels)).toHaveLength(13);
    expect(r.roleModels.seo).toBe("a/b");
  });

  it("routing history drops entries that lack the required fields and keeps 200", () => {
    const d = (i: number, extra: Record<string, unknown> = {}) => ({
      id: `d${i}`,
      createdAt: i,
      provider: "p",
      modelId: "m",
      thinkingLevel: "low",
      routerDurationMs: 5,
      classifierSource: "vav",
      ...extra,
    });
    const list = s.normalizeRouteHistory([
      d(0, { classifierSource: "other" }),
      d(1, { createdAt: "1" }),
      d(2),
      ...Array.from({ length: 210 }, (_, i) => d(i + 3)),
    ]);
    expect(list).toHaveLength(200);
    expect(list[0].id).toBe("d13");
  });

  it('the legacy memory marker counts only as "1" and goes only when cleared', () => {
    const st = storeWith({ [s.KEY_LEGACY_MEMORY_DEFAULT]: "1" });
    expect(s.readLegacyMemoryChoice(st)).toBe(true);
    expect(s.readLegacyMemoryChoice(st)).toBe(true);
    s.clearLegacyMemoryChoice(st);
    expect(s.readLegacyMemoryChoice(st)).toBe(false);
    expect(s.readLegacyMemoryChoice(storeWith({ [s.KEY_LEGACY_MEMORY_DEFAULT]: "true" }))).toBe(
      false,
    );
  });

  it("dismissed updates are per version; pending reports keep the last 20 and go with consent", () => {
    const st = new MemoryStore();
    s.dismissUpdate("0.9.0", st);
    expect(st.data.get("ruvo-studio-dismissed-update:0.9.0")).toBe("1");
    expect(s.isUpdateDismissed("0.9.0", st)).toBe(true);
    expect(s.isUpdateDismissed("0.9.1", st)).toBe(false);
    s.writePendingErrorReports(
      Array.from({ length: 25 }, (_, i) => ({ n: i })),
      st,
    );
    expect(s.readPendingErrorReports(st)[0]).toEqual({ n: 5 });
    s.clearPendingErrorReports(st);
    expect(s.readPendingErrorReports(st)).toEqual([]);
  });

  it("saved teams live under the lower-cased, encoded folder and need schema 2", () => {
    const st = new MemoryStore();
    const team = {
      id: "t1",
      name: "Equipe",
      updatedAt: 1,
      tasks: [
        { role: "frontend", model: "a/b", thinking: "low", focus: "", files: "" },
        { role: "backend", model: "", thinking: "", focus: "", files: "" },
      ],
    };
    s.writeSavedTeams(
      "/Home/Voce/Proj X",
      [team, { ...team, id: "t2", tasks: [team.tasks[0]] }],
      st,
    );
    expect([...st.data.keys()]).toEqual(["velmo:parallel-teams:v2:%2FHome%2FVoce%2FProj%20X"]);
    expect(s.readSavedTeams("/Home/Voce/Proj X", st).map((t) => t.id)).toEqual(["t1"]);
    // folders that differ in letter case are two projects
    expect(s.readSavedTeams("/home/voce/proj x", st)).toEqual([]);
    st.data.set(s.parallelTeamsKey("/p"), JSON.stringify({ schema: 1, presets: [team] }));
    expect(s.readSavedTeams("/p", st)).toEqual([]);
  });
});
