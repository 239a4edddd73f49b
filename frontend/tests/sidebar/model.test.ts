import { describe, expect, test } from "vitest";
import {
  normalizeCatalogPreferences,
  readCatalogPreferences,
  writeCatalogPreferences,
  type CatalogPreferences,
} from "../../src/storage";
import {
  activeFilterCount,
  ageText,
  allSessions,
  applyOriginFilter,
  applyView,
  clearFilters,
  extraRootError,
  firstSessions,
  groupByOrigin,
  groupProjectsByDay,
  groupSessionsByDay,
  projectNameFromPath,
  shortenPath,
  sortProjects,
  sortSessions,
  togglePin,
  type CatalogListing,
  type ProjectRecord,
  type SessionRecord,
} from "../../src/sidebar/model";

const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();
const NOW = at(2026, 12, 14, 15);
const s = (id: string, extra: Partial<SessionRecord> = {}): SessionRecord => ({
  id,
  projectId: "p",
  title: id,
  ruvoOrigin: "roruvo",
  createdAt: 0,
  updatedAt: 0,
  lastOpenedAt: 0,
  messageCount: 0,
  ...extra,
});
// A project of the listing with the times and availability the back end always writes.
const proj = (
  fields: Pick<ProjectRecord, "id" | "name" | "folderPath" | "sessions"> & Partial<ProjectRecord>,
): ProjectRecord => ({
  folderAvailable: true,
  createdAt: 0,
  updatedAt: 0,
  lastOpenedAt: 0,
  ...fields,
});

function memoryStore(initial?: string) {
  const m = new Map<string, string>();
  if (initial !== undefined) m.set("ruvo-studio:catalog-preferences", initial);
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    m,
  };
}

describe("stored preferences", () => {
  test.each([
    ["unreadable JSON", "{oops", {}],
    [
      "an unknown version is read field by field",
      JSON.stringify({ version: 99, view: "sessions", scope: "bogus" }),
      { view: "sessions" },
    ],
    ["legacy day view", JSON.stringify({ view: "sessions_by_day" }), { view: "sessions" }],
    ["unknown session order", JSON.stringify({ sessionSort: "size_desc" }), {}],
    [
      "archive switch must be boolean",
      JSON.stringify({ includeArchived: "true", groupRecents: 0 }),
      {},
    ],
    [
      "pins: 129 characters dropped, duplicates dropped",
      JSON.stringify({ pinnedSessionIds: ["a".repeat(129), "b", "b", "", "c".repeat(128)] }),
      { pinnedSessionIds: ["b", "c".repeat(128)] },
    ],
    [
      "extra roots: relative and overlong dropped, case-distinct kept",
      JSON.stringify({
        extraSessionRoots: [
          "rel/dir",
          "/a/B",
          "/a/b",
          "/a/B",
          "/" + "x".repeat(2048),
          "C:\\x",
          "\\\\srv\\s",
        ],
      }),
      { extraSessionRoots: ["/a/B", "/a/b", "C:\\x", "\\\\srv\\s"] },
    ],
    [
      "extra roots are trimmed before they are checked and compared",
      JSON.stringify({ extraSessionRoots: ["  /a/b\n", "/a/b", " rel", "\t/c "] }),
      { extraSessionRoots: ["/a/b", "/c"] },
    ],
  ])("%s", (_name, raw, expected) => {
    const prefs = readCatalogPreferences(memoryStore(raw));
    expect(prefs).toEqual({ ...normalizeCatalogPreferences({}), ...expected });
  });

  test("at most 32 extra roots and 200 pins survive a read", () => {
    const roots = Array.from({ length: 40 }, (_, i) => `/r/${i}`);
    const pins = Array.from({ length: 230 }, (_, i) => `p${i}`);
    const prefs = readCatalogPreferences(
      memoryStore(JSON.stringify({ extraSessionRoots: roots, pinnedProjectIds: pins })),
    );
    expect(prefs.extraSessionRoots).toEqual(roots.slice(0, 32));
    expect(prefs.pinnedProjectIds).toEqual(pins.slice(0, 200));
  });

  test("a write carries the fixed project order and version 4", () => {
    const store = memoryStore();
    writeCatalogPreferences({ ...normalizeCatalogPreferences({}), view: "projects_by_day" }, store);
    expect(JSON.parse(store.m.get("ruvo-studio:catalog-preferences")!)).toMatchObject({
      projectSort: "created_desc",
      version: 4,
      view: "projects_by_day",
    });
  });
});

describe("orders", () => {
  test("sessions by title use the pt-BR collator: case and accents ignored, ties by id", () => {
    const list = [
      s("4", { title: "Ábaco" }),
      s("2", { title: "zebra" }),
      s("1", { title: "abaco" }),
      s("3", { title: "Éter" }),
    ];
    expect(sortSessions(list, "title_asc").map((x) => x.id)).toEqual(["1", "4", "3", "2"]);
    expect(sortSessions(list, "title_desc").map((x) => x.id)).toEqual(["2", "3", "1", "4"]);
  });

  test.each([
    ["updated_desc", ["b", "a", "c"]],
    ["updated_asc", ["c", "a", "b"]],
    ["created_desc", ["c", "a", "b"]],
    ["created_asc", ["b", "a", "c"]],
  ] as const)("%s, missing times count as 0", (sort, ids) => {
    const list = [
      s("a", { createdAt: 5, updatedAt: 5 }),
      s("b", { createdAt: 1, updatedAt: 9 }),
      s("c", { createdAt: 8 }),
    ];
    expect(sortSessions(list, sort).map((x) => x.id)).toEqual(ids);
  });

  test("projects newest first whatever the listing order; ties by id", () => {
    const ps = [
      proj({ id: "b", name: "", folderPath: "", createdAt: 1, sessions: [] }),
      proj({ id: "z", name: "", folderPath: "", createdAt: 7, sessions: [] }),
      proj({ id: "a", name: "", folderPath: "", createdAt: 1, sessions: [] }),
    ];
    expect(sortProjects(ps).map((p) => p.id)).toEqual(["z", "a", "b"]);
  });
});

describe("day groups", () => {
  const list = [
    s("today", { createdAt: at(2026, 12, 1), updatedAt: at(2026, 12, 14, 9) }),
    s("yesterday", { createdAt: at(2026, 12, 13, 23), updatedAt: 0 }),
    s("old", { createdAt: at(2026, 12, 10), updatedAt: at(2026, 12, 10) }),
    s("today2", { createdAt: at(2026, 12, 14, 1), updatedAt: at(2026, 12, 14, 1) }),
  ];

  test("by activity (creation when no activity), newest group first, labels Hoje/Ontem/weekday", () => {
    const groups = groupSessionsByDay(sortSessions(list, "updated_desc"), "updated_desc", NOW);
    expect(groups.map((g) => [g.label, g.items.map((x) => x.id)])).toEqual([
      ["Hoje", ["today", "today2"]],
      ["Ontem", ["yesterday"]],
      [
        new Intl.DateTimeFormat("pt-BR", {
          weekday: "short",
          day: "2-digit",
          month: "short",
        }).format(new Date(at(2026, 12, 10))),
        ["old"],
      ],
    ]);
  });

  test("creation orders group by creation; ascending orders put the oldest group first", () => {
    const desc = groupSessionsByDay(sortSessions(list, "created_desc"), "created_desc", NOW).map(
      (g) => g.key,
    );
    expect(desc).toEqual(["2026-12-14", "2026-12-13", "2026-12-10", "2026-12-01"]);
    const asc = groupSessionsByDay(sortSessions(list, "updated_asc"), "updated_asc", NOW).map(
      (g) => g.key,
    );
    expect(asc).toEqual(["2026-12-10", "2026-12-13", "2026-12-14"]);
  });

  test("projects by day are newest group first", () => {
    const ps = [
      proj({ id: "x", name: "", folderPath: "", createdAt: at(2026, 12, 2), sessions: [] }),
      proj({ id: "y", name: "", folderPath: "", createdAt: at(2026, 12, 14), sessions: [] }),
    ];
    expect(groupProjectsByDay(ps, NOW).map((g) => g.label)[0]).toBe("Hoje");
  });
});

describe("origin filter, view and groups", () => {
  const listing: CatalogListing = {
    projects: [
      proj({
        id: "p1",
        name: "A",
        folderPath: "/a",
        sessions: [
          s("1", { ruvoOrigin: "ruvo" }),
          s("2", { ruvoOrigin: "roruvo" }),
          s("3", { ruvoOrigin: "unknown" }),
        ],
      }),
      proj({ id: "p2", name: "B", folderPath: "/b", sessions: [s("4", { ruvoOrigin: "other" })] }),
      proj({ id: "p3", name: "C", folderPath: "/c", sessions: [] }),
    ],
    projectCount: 3,
    sessionCount: 4,
  };

  test.each([
    ["all", 3, 4],
    ["ruvo", 3, 1],
    ["roruvo", 3, 1],
    ["unknown", 3, 2],
  ] as const)(
    "origin %s keeps the project count and recounts sessions",
    (filter, projects, sessions) => {
      const out = applyOriginFilter(listing, filter);
      expect([out.projectCount, out.sessionCount]).toEqual([projects, sessions]);
      expect(out.projects.flatMap((p) => p.sessions).length).toBe(sessions);
    },
  );

  test("the sessions view drops projects left without sessions and counts those shown", () => {
    const out = applyView(applyOriginFilter(listing, "ruvo"), "sessions");
    expect(out.projects.map((p) => p.id)).toEqual(["p1"]);
    expect(out.projectCount).toBe(1);
    expect(applyView(listing, "projects")).toBe(listing);
  });

  test("origin groups in fixed order with their headings, empty ones left out", () => {
    expect(
      groupByOrigin(listing.projects[0]!.sessions.concat(listing.projects[1]!.sessions)).map(
        (g) => [g.heading, g.sessions.length],
      ),
    ).toEqual([
      ["Importadas do Ruvo", 1],
      ["Criadas no Velmo", 1],
      ["Origem não identificada", 2],
    ]);
    expect(groupByOrigin([s("x", { ruvoOrigin: "roruvo" })]).map((g) => g.origin)).toEqual([
      "roruvo",
    ]);
  });

  test("all sessions of every project, in the session order", () => {
    expect(allSessions(listing.projects, "title_desc").map((x) => x.id)).toEqual([
      "4",
      "3",
      "2",
      "1",
    ]);
  });

  // Times repeat and titles differ only in case and accents, so ties fall to the id; projects
  // hold their sessions out of order.
  const mixed: ProjectRecord[] = [0, 1, 2].map((n) =>
    proj({
      id: `p${n}`,
      name: `P${n}`,
      folderPath: `/w/p${n}`,
      sessions: Array.from({ length: 7 }, (_, i) => {
        const k = (i * 5 + n * 3) % 7;
        return s(`s${n}-${k}`, {
          title: ["Ação", "acao", "Beta", "beta", "Zeta"][k % 5]!,
          createdAt: (k % 3) * 1000,
          updatedAt: (k % 2) * 1000,
        });
      }),
    }),
  );
  test.each(
    (["updated_desc", "created_asc", "created_desc", "title_asc", "title_desc"] as const).flatMap(
      (sort) => [0, 1, 8, 21, 30].map((count) => [sort, count] as const),
    ),
  )("the first sessions under %s (%i) are the head of all of them", (sort, count) => {
    expect(firstSessions(mixed, sort, count).map((x) => x.id)).toEqual(
      allSessions(mixed, sort)
        .slice(0, count)
        .map((x) => x.id),
    );
  });
});

describe("display forms", () => {
  test.each([
    ["/home/ana/proj", "/home/ana/proj"],
    ["/home/ana/projetos/clientes/acme/servico-de-pagamentos", "…/acme/servico-de-pagamentos"],
    ["C:\\Users\\ana\\Documents\\Repos\\cliente\\velmo-app-web", "…\\cliente\\velmo-app-web"],
    ["/" + "a".repeat(30) + "/" + "b".repeat(30), "/" + "a".repeat(30) + "/" + "b".repeat(30)],
    ["x".repeat(38), "x".repeat(38)],
  ])("shortens %s", (path, shown) => expect(shortenPath(path)).toBe(shown));

  test.each([
    ["  /home/ana/app  ", "app"],
    ["/home/ana/app/", "app"],
    ["C:\\Repos\\meu-projeto\\", "meu-projeto"],
    ["D:/mixed\\sep/last", "last"],
    ["/", "Projeto"],
    ["\\\\", "Projeto"],
  ])("names the project of %j", (path, name) => expect(projectNameFromPath(path)).toBe(name));

  test.each([
    [null, "agora"],
    [NOW - 59_000, "agora"],
    [NOW - 5 * 60_000, "5min"],
    [NOW - 3 * 3_600_000, "3h"],
    [NOW - 29 * 86_400_000, "29d"],
  ])("age of %s", (t, text) => expect(ageText(t, NOW)).toBe(text));

  test("an age past 30 days reads as day and short month", () => {
    expect(ageText(at(2026, 10, 2), NOW)).toBe(
      new Intl.DateTimeFormat("pt-BR", { day: "2-digit", month: "short" }).format(
        new Date(at(2026, 10, 2)),
      ),
    );
  });
});

describe("filters, pins, extra folders", () => {
  const base = normalizeCatalogPreferences({});
  test("active filters count and clearing", () => {
    const busy: CatalogPreferences = {
      ...base,
      scope: "sessions",
      originFilter: "ruvo",
      dateRange: "7d",
      dateField: "project_created",
      includeArchived: true,
      sessionSort: "title_asc",
    };
    expect(activeFilterCount(base)).toBe(0);
    expect(activeFilterCount({ ...base, dateField: "project_created" })).toBe(0);
    expect(activeFilterCount(busy)).toBe(4);
    expect(clearFilters(busy)).toEqual({ ...base, sessionSort: "title_asc" });
  });

  test("pins: toggling, and ids or counts beyond the limits refused", () => {
    expect(togglePin(["a"], "b")).toEqual(["a", "b"]);
    expect(togglePin(["a", "b"], "a")).toEqual(["b"]);
    expect(togglePin([], "x".repeat(129))).toEqual([]);
    const full = Array.from({ length: 200 }, (_, i) => `${i}`);
    expect(togglePin(full, "new")).toHaveLength(200);
  });

  test.each([
    ["relative", "sessions/extra", [], "Informe o caminho absoluto da pasta de sessões."],
    ["too long", "/" + "a".repeat(2048), [], "O caminho ultrapassa o limite de 2.048 caracteres."],
    ["already present", "/srv/s", ["/srv/s"], "Esta pasta já está cadastrada."],
    [
      "33rd",
      "/new",
      Array.from({ length: 32 }, (_, i) => `/r${i}`),
      "O limite de 32 pastas extras foi atingido.",
    ],
    ["differs only in case (distinct on Linux)", "/srv/S", ["/srv/s"], null],
    ["fine", "/srv/t", ["/srv/s"], null],
  ])("extra folder: %s", (_n, path, roots, error) =>
    expect(extraRootError(path, roots)).toBe(error),
  );
});
