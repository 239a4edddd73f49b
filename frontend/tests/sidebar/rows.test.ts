import { describe, expect, test } from "vitest";
import { normalizeCatalogPreferences, type CatalogPreferences } from "../../src/storage";
import type { CatalogListing, ProjectRecord, SessionRecord } from "../../src/sidebar/model";
import { buildRows, rowHeight, type Row, type RowInput } from "../../src/sidebar/rows";
import { rowOffsets, visibleRange } from "../../src/ui/virtual";

const NOW = new Date(2026, 11, 14, 15).getTime();
const s = (id: string, projectId: string, extra: Partial<SessionRecord> = {}): SessionRecord => ({
  id,
  projectId,
  title: id,
  ruvoOrigin: "roruvo",
  createdAt: 0,
  updatedAt: NOW - 1000,
  lastOpenedAt: 0,
  messageCount: 0,
  ...extra,
});
const p = (
  id: string,
  createdAt: number,
  sessions: SessionRecord[],
  extra: Partial<ProjectRecord> = {},
): ProjectRecord => ({
  id,
  name: id.toUpperCase(),
  folderPath: `/w/${id}`,
  folderAvailable: true,
  createdAt,
  updatedAt: 0,
  lastOpenedAt: 0,
  sessions,
  ...extra,
});
const listingOf = (projects: ProjectRecord[]): CatalogListing => ({
  projects,
  projectCount: projects.length,
  sessionCount: projects.reduce((n, x) => n + x.sessions.length, 0),
});

function rows(
  listing: CatalogListing,
  over: Omit<Partial<RowInput>, "prefs"> & { prefs?: Partial<CatalogPreferences> } = {},
): Row[] {
  return buildRows({
    listing,
    sections: { pinned: true, projects: true, recents: true },
    toggledInSearch: new Set(),
    search: "",
    error: null,
    expanded: new Set(),
    showAllRecents: false,
    missingOpen: false,
    activeProjectId: null,
    now: NOW,
    ...over,
    prefs: { ...normalizeCatalogPreferences({}), ...over.prefs },
  });
}
const kinds = (r: Row[]) =>
  r.map((x) =>
    x.kind === "session"
      ? `s:${x.session.id}`
      : x.kind === "project"
        ? `p:${x.project.id}`
        : x.kind,
  );
const texts = (r: Row[]) =>
  r.filter((x) => x.kind === "empty").map((x) => (x.kind === "empty" ? [x.title, x.hint] : []));

describe("sections", () => {
  test("projects newest first, the expanded one lists its sessions; pinned shows pinned items present in the listing", () => {
    const l = listingOf([
      p("old", 1, [s("a", "old")]),
      p("new", 5, [s("b", "new"), s("c", "new", { updatedAt: NOW })]),
    ]);
    const r = rows(l, {
      expanded: new Set(["new"]),
      prefs: { pinnedSessionIds: ["a", "gone"], groupRecents: false },
    });
    expect(kinds(r)).toEqual([
      "section",
      "s:a",
      "section",
      "hint",
      "p:new",
      "s:c",
      "s:b",
      "p:old",
      "section",
      "s:c",
      "s:a",
      "s:b",
    ]);
    expect(r[0]).toMatchObject({ title: "Fixados", count: 1 });
    expect(r.find((x) => x.key === "recents")).toMatchObject({
      title: "Sessões recentes",
      count: 3,
    });
  });

  test("the same listing rebuilt under another order or view follows it (sorted forms are kept per listing)", () => {
    const l = listingOf([
      p("x", 1, [
        s("b", "x", { updatedAt: NOW }),
        s("a", "x"),
        s("c", "x", { ruvoOrigin: "ruvo", updatedAt: NOW - 5 }),
      ]),
    ]);
    const sessions = (r: Row[]) => kinds(r).filter((k) => k.startsWith("s:"));
    const base = {
      expanded: new Set(["x"]),
      sections: { pinned: false, projects: true, recents: false },
    };
    expect(sessions(rows(l, base))).toEqual(["s:b", "s:c", "s:a"]);
    expect(sessions(rows(l, { ...base, prefs: { sessionSort: "title_asc" } }))).toEqual([
      "s:a",
      "s:b",
      "s:c",
    ]);
    expect(
      sessions(rows(l, { ...base, prefs: { sessionSort: "title_desc", view: "projects_by_day" } })),
    ).toEqual(["s:c", "s:b", "s:a"]);
    expect(
      sessions(rows(l, { ...base, prefs: { sessionSort: "title_asc", view: "projects_by_day" } })),
    ).toEqual(["s:c", "s:a", "s:b"]);
    expect(sessions(rows(l, base))).toEqual(["s:b", "s:c", "s:a"]);
  });

  test("before the first listing the sections show no count and no empty state; a failed first listing still says so", () => {
    const waiting = rows(listingOf([]), { firstLoad: true });
    expect(waiting.map((r) => [r.kind, r.kind === "section" ? r.count : null])).toEqual([
      ["section", null],
      ["section", null],
      ["section", null],
    ]);
    const failed = rows(listingOf([]), { firstLoad: true, error: "sem catálogo" });
    expect(failed.some((r) => r.kind === "empty")).toBe(true);
  });

  test("the pinned hint shows when nothing pinned is present", () => {
    const r = rows(listingOf([p("x", 1, [])]), { prefs: { pinnedProjectIds: ["elsewhere"] } });
    expect(r[1]).toMatchObject({ kind: "hint", pinHint: true });
  });

  test("missing folders go to their own group, opened by a search or by the active project", () => {
    const l = listingOf([
      p("ok", 2, []),
      p("gone", 1, [s("g1", "gone"), s("g2", "gone")], { folderAvailable: false }),
    ]);
    const closed = rows(l);
    expect(closed.find((x) => x.kind === "missing")).toEqual({
      kind: "missing",
      key: "missing",
      folders: 1,
      sessions: 2,
      open: false,
    });
    expect(kinds(closed)).not.toContain("p:gone");
    for (const over of [{ search: "g" }, { activeProjectId: "gone" }, { missingOpen: true }])
      expect(kinds(rows(l, over))).toContain("p:gone");
  });

  test("recents fold to 8 with a button; title orders form one list even with grouping on", () => {
    const many = Array.from({ length: 10 }, (_, i) =>
      s(`s${i}`, "x", { updatedAt: NOW - i * 86_400_000 }),
    );
    const l = listingOf([p("x", 1, many)]);
    const folded = rows(l, { sections: { pinned: false, projects: false, recents: true } });
    expect(folded.filter((x) => x.kind === "session")).toHaveLength(8);
    expect(folded.filter((x) => x.kind === "day").length).toBeGreaterThan(1);
    expect(folded.at(-1)).toMatchObject({
      kind: "more",
      text: "Ver todas as 10 sessões",
      expand: true,
    });
    const all = rows(l, { showAllRecents: true, prefs: { sessionSort: "title_asc" } });
    expect(all.filter((x) => x.kind === "session")).toHaveLength(10);
    expect(all.filter((x) => x.kind === "day")).toEqual([]);
    expect(all.at(-1)).toMatchObject({ text: "Mostrar menos" });
    expect(all.find((x) => x.key === "recents")).toMatchObject({ title: "Sessões" });
  });

  test("views: by day groups projects under '{n} projetos' with origin groups; the sessions view shows blocks without the hint", () => {
    const l = listingOf([
      p("a", NOW - 1000, [s("1", "a", { ruvoOrigin: "ruvo" }), s("2", "a")]),
      p("b", NOW - 2000, []),
    ]);
    const byDay = rows(l, {
      expanded: new Set(["a"]),
      sections: { pinned: false, projects: true, recents: false },
    });
    expect(byDay.map((x) => x.kind)).toContain("project");
    const day = rows(l, {
      expanded: new Set(["a"]),
      prefs: { view: "projects_by_day" },
      sections: { pinned: false, projects: true, recents: false },
    });
    expect(
      day
        .filter((x) => x.kind !== "section")
        .map((x) =>
          x.kind === "day" ? [x.label, x.count] : x.kind === "origin" ? x.heading : kinds([x])[0],
        ),
    ).toEqual([
      "hint",
      ["Hoje", "2 projetos"],
      "p:a",
      "Importadas do Ruvo",
      "s:1",
      "Criadas no Velmo",
      "s:2",
      "p:b",
    ]);
    const sessions = rows(l, {
      prefs: { view: "sessions" },
      sections: { pinned: false, projects: true, recents: false },
    });
    expect(sessions.filter((x) => x.kind !== "section").map((x) => x.kind)).toEqual([
      "block",
      "origin",
      "session",
      "origin",
      "session",
    ]);
    expect(sessions.find((x) => x.key === "projects")).toMatchObject({ count: 1 });
  });

  test("a search forces sections open until the user toggles one", () => {
    const l = listingOf([p("a", 1, [])]);
    const closed = { pinned: false, projects: false, recents: false };
    expect(
      rows(l, { sections: closed, search: "a" })
        .filter((x) => x.kind === "section")
        .map((x) => x.kind === "section" && x.open),
    ).toEqual([false, true, true]);
    expect(
      rows(l, { sections: closed, search: "a", toggledInSearch: new Set(["recents"]) }).find(
        (x) => x.key === "recents",
      ),
    ).toMatchObject({ open: false });
  });
});

describe("empty and failed listings", () => {
  const empty = listingOf([]);
  test.each([
    [
      "a failed listing",
      { error: "o catálogo local ficou indisponível" },
      [
        ["Biblioteca indisponível", "Não foi possível carregar projetos e sessões."],
        ["Sessões indisponíveis", "Tente sincronizar as sessões do Ruvo."],
      ],
    ],
    [
      "a search",
      { search: "zzz" },
      [
        [
          "Nenhum projeto corresponde à busca",
          "Limpe a busca ou ajuste os filtros para ver mais resultados.",
        ],
      ],
    ],
    [
      "filters",
      { prefs: { includeArchived: true } },
      [
        [
          "Nenhum projeto com esses filtros",
          "Limpe a busca ou ajuste os filtros para ver mais resultados.",
        ],
      ],
    ],
    ["nothing", {}, [["Nenhum projeto", "Adicione uma pasta para começar."]]],
  ])("%s", (_n, over, expected) => expect(texts(rows(empty, over))).toEqual(expected));

  test("projects without sessions show the sessions' empty text", () => {
    const l = listingOf([p("a", 1, [])]);
    expect(texts(rows(l))).toEqual([
      ["Nenhuma sessão recente", "Crie uma sessão ou sincronize as sessões do Ruvo."],
    ]);
    expect(texts(rows(l, { prefs: { originFilter: "ruvo" } }))).toEqual([
      [
        "Nenhuma sessão com esses filtros",
        "Limpe a busca ou ajuste os filtros para ver mais resultados.",
      ],
    ]);
  });
});

describe("virtual list range", () => {
  test("draws only the rows meeting the viewport, with a small overscan", () => {
    const many = Array.from({ length: 20_000 }, (_, i) => s(`s${i}`, "x", { updatedAt: NOW - i }));
    const r = rows(listingOf([p("x", 1, many)]), {
      showAllRecents: true,
      prefs: { groupRecents: false },
      sections: { pinned: false, projects: false, recents: true },
    });
    const { offsets, total } = rowOffsets(r, rowHeight);
    expect(total).toBe(36 * 3 + 44 * 20_000 + 32);
    const [start, end] = visibleRange(offsets, total, 44 * 10_000, 880, 6);
    expect(end - start).toBeLessThanOrEqual(20 + 1 + 12);
    expect(r[start + 6]!.kind).toBe("session");
    expect(visibleRange(offsets, total, 0, 880, 0)[0]).toBe(0);
    expect(visibleRange([], 0, 0, 500)).toEqual([0, 0]);
  });
});
