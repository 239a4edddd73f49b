// The sidebar's sections flattened into rows, so that one virtual list can
// draw only the rows in view however many projects and sessions there are.
import type { CatalogPreferences, CatalogSections } from "../storage/catalog";
import {
  activeFilterCount,
  allSessions,
  applyOriginFilter,
  applyView,
  compareSessions,
  firstSessions,
  groupByOrigin,
  groupProjectsByDay,
  groupSessionsByDay,
  isTitleSort,
  sortProjects,
  sortSessions,
  splitAvailable,
  type CatalogListing,
  type ProjectRecord,
  type SessionRecord,
} from "./model";
import * as T from "./texts";

export const RECENTS_FOLDED = 8;

export type SectionId = "pinned" | "projects" | "recents";
export type Row =
  | {
      kind: "section";
      key: string;
      id: SectionId;
      title: string;
      count: number | null;
      open: boolean;
    }
  | { kind: "hint"; key: string; text: string; pinHint?: boolean }
  | { kind: "empty"; key: string; title: string; hint: string; retry: boolean }
  | { kind: "day"; key: string; label: string; count?: string }
  | { kind: "origin"; key: string; heading: string; count: number }
  | { kind: "project"; key: string; project: ProjectRecord; expanded: boolean }
  | { kind: "block"; key: string; project: ProjectRecord }
  | {
      kind: "session";
      key: string;
      session: SessionRecord;
      project: ProjectRecord;
      showProject: boolean;
    }
  | { kind: "missing"; key: string; folders: number; sessions: number; open: boolean }
  | { kind: "more"; key: string; text: string; expand: boolean };

export const ROW_HEIGHTS: Record<Row["kind"], number> = {
  section: 36,
  hint: 28,
  empty: 72,
  day: 28,
  origin: 26,
  project: 48,
  block: 48,
  session: 44,
  missing: 40,
  more: 32,
};

export interface RowInput {
  listing: CatalogListing;
  prefs: CatalogPreferences;
  sections: CatalogSections;
  /** Sections the user toggled during the current search (otherwise forced open). */
  toggledInSearch: ReadonlySet<SectionId>;
  search: string;
  error: string | null;
  expanded: ReadonlySet<string>;
  showAllRecents: boolean;
  missingOpen: boolean;
  activeProjectId: string | null;
  now: number;
  /** The first listing has not arrived: no counts and no empty states, which would not be true yet. */
  firstLoad?: boolean;
}

/** The listing after the local origin filter and the view's rule: what the counts show. */
export const shownListing = (listing: CatalogListing, prefs: CatalogPreferences) =>
  applyView(applyOriginFilter(listing, prefs.originFilter), prefs.view);

export function sectionOpen(
  input: Pick<RowInput, "sections" | "search" | "toggledInSearch">,
  id: SectionId,
): boolean {
  if (input.search.trim() !== "" && id !== "pinned" && !input.toggledInSearch.has(id)) return true;
  return input.sections[id];
}

// Sorting tens of thousands of sessions is most of a rebuild, and rows are
// rebuilt on every expansion, selection or section toggle. A listing's arrays
// never change once received, so each sorted form is kept per array.
const sortedForms = new WeakMap<object, Map<string, unknown>>();
function sortedOnce<R>(source: object, form: string, make: () => R): R {
  let forms = sortedForms.get(source);
  if (!forms) sortedForms.set(source, (forms = new Map()));
  if (!forms.has(form)) forms.set(form, make());
  return forms.get(form) as R;
}

/** What every section of one build reads and the rows it appends to. */
interface Build {
  input: RowInput;
  listing: CatalogListing;
  rows: Row[];
  searching: boolean;
  filtered: boolean;
  byId: Map<string, ProjectRecord>;
}

function sessionRows(
  b: Build,
  sessions: SessionRecord[],
  project: ProjectRecord,
  prefix: string,
  showProject = false,
): void {
  for (const s of sessions)
    b.rows.push({ kind: "session", key: `${prefix}:s:${s.id}`, session: s, project, showProject });
}

function byOrigin(b: Build, sessions: SessionRecord[], project: ProjectRecord, prefix: string) {
  const sort = b.input.prefs.sessionSort;
  for (const g of sortedOnce(sessions, `origin:${sort}`, () =>
    groupByOrigin(sortSessions(sessions, sort)),
  )) {
    b.rows.push({
      kind: "origin",
      key: `${prefix}:o:${g.origin}`,
      heading: g.heading,
      count: g.sessions.length,
    });
    sessionRows(b, g.sessions, project, prefix);
  }
}

/** The three section heads alone, while the first listing is on its way. */
function firstLoadRows(input: RowInput): Row[] {
  const recents = input.prefs.sessionSort === "updated_desc" ? T.RECENTS : T.SESSIONS;
  return (
    [
      ["pinned", T.PINNED],
      ["projects", T.PROJECTS],
      ["recents", recents],
    ] as const
  ).map(([id, title]) => ({
    kind: "section",
    key: id,
    id,
    title,
    count: null,
    open: sectionOpen(input, id),
  }));
}

/** "Fixados": the pinned projects, then the pinned sessions in the sessions' order. */
function pinnedSection(b: Build): void {
  const { input, listing, rows, byId } = b;
  const prefs = input.prefs;
  const pinnedProjects = prefs.pinnedProjectIds
    .map((id) => byId.get(id))
    .filter((p): p is ProjectRecord => !!p);
  const pinnedSessions: { s: SessionRecord; p: ProjectRecord }[] = [];
  const wanted = new Set(prefs.pinnedSessionIds);
  for (const p of listing.projects)
    for (const s of p.sessions) if (wanted.has(s.id)) pinnedSessions.push({ s, p });
  const pinnedOpen = sectionOpen(input, "pinned");
  rows.push({
    kind: "section",
    key: "pinned",
    id: "pinned",
    title: T.PINNED,
    count: pinnedProjects.length + pinnedSessions.length,
    open: pinnedOpen,
  });
  if (!pinnedOpen) return;
  if (pinnedProjects.length + pinnedSessions.length === 0)
    rows.push({ kind: "hint", key: "pinned:hint", text: "", pinHint: true });
  for (const p of pinnedProjects)
    rows.push({ kind: "project", key: `pin:p:${p.id}`, project: p, expanded: false });
  const order = compareSessions(prefs.sessionSort);
  for (const { s, p } of [...pinnedSessions].sort((a, c) => order(a.s, c.s)))
    rows.push({
      kind: "session",
      key: `pin:s:${s.id}`,
      session: s,
      project: p,
      showProject: true,
    });
}

/** "Projetos": the empty or hint line, the available projects, then the missing folders. */
function projectsSection(b: Build): void {
  const { input, listing, rows, searching, filtered } = b;
  const projectsOpen = sectionOpen(input, "projects");
  rows.push({
    kind: "section",
    key: "projects",
    id: "projects",
    title: T.PROJECTS,
    count: listing.projectCount,
    open: projectsOpen,
  });
  if (!projectsOpen) return;
  const { available, missing } = sortedOnce(listing.projects, "projects", () =>
    splitAvailable(sortProjects(listing.projects)),
  );
  if (listing.projects.length === 0) {
    if (input.error !== null)
      rows.push({
        kind: "empty",
        key: "projects:empty",
        title: T.LIBRARY_UNAVAILABLE,
        hint: T.LIBRARY_UNAVAILABLE_HINT,
        retry: true,
      });
    else
      rows.push({
        kind: "empty",
        key: "projects:empty",
        title: searching
          ? T.EMPTY_PROJECTS_SEARCH
          : filtered
            ? T.EMPTY_PROJECTS_FILTERS
            : T.EMPTY_PROJECTS,
        hint: searching || filtered ? T.HINT_ADJUST : T.HINT_ADD_FOLDER,
        retry: false,
      });
  } else if (input.prefs.view !== "sessions")
    rows.push({ kind: "hint", key: "projects:hint", text: T.PROJECTS_HINT });
  placeProjects(b, available, "proj");
  if (missing.length > 0) {
    const open =
      input.missingOpen || searching || missing.some((p) => p.id === input.activeProjectId);
    const sessions = missing.reduce((n, p) => n + p.sessions.length, 0);
    rows.push({ kind: "missing", key: "missing", folders: missing.length, sessions, open });
    if (open) placeProjects(b, missing, "miss");
  }
}

/** Projects in the chosen view: blocks of sessions, day groups, or nodes that expand. */
function placeProjects(b: Build, list: ProjectRecord[], prefix: string): void {
  const { input, rows } = b;
  const prefs = input.prefs;
  if (prefs.view === "sessions") {
    for (const p of list) {
      rows.push({ kind: "block", key: `${prefix}:b:${p.id}`, project: p });
      byOrigin(b, p.sessions, p, `${prefix}:${p.id}`);
    }
    return;
  }
  const node = (p: ProjectRecord, byOriginGroups: boolean) => {
    const expanded = input.expanded.has(p.id);
    rows.push({ kind: "project", key: `${prefix}:p:${p.id}`, project: p, expanded });
    if (!expanded) return;
    if (byOriginGroups) byOrigin(b, p.sessions, p, `${prefix}:${p.id}`);
    else
      sessionRows(
        b,
        sortedOnce(p.sessions, prefs.sessionSort, () =>
          sortSessions(p.sessions, prefs.sessionSort),
        ),
        p,
        `${prefix}:${p.id}`,
      );
  };
  if (prefs.view === "projects_by_day") {
    for (const g of groupProjectsByDay(list, input.now)) {
      rows.push({
        kind: "day",
        key: `${prefix}:d:${g.key}`,
        label: g.label,
        count: T.DAY_GROUP_PROJECTS(g.items.length),
      });
      for (const p of g.items) node(p, true);
    }
  } else for (const p of list) node(p, false);
}

/** "Sessões recentes" (or "Sessões"): every session, folded to the first few, by day when asked. */
function recentsSection(b: Build): void {
  const { input, listing, rows, searching, filtered, byId } = b;
  const prefs = input.prefs;
  const recentsOpen = sectionOpen(input, "recents");
  const title = prefs.sessionSort === "updated_desc" ? T.RECENTS : T.SESSIONS;
  rows.push({
    kind: "section",
    key: "recents",
    id: "recents",
    title,
    count: listing.sessionCount,
    open: recentsOpen,
  });
  if (!recentsOpen) return;
  const total = listing.projects.reduce((n, p) => n + (p.sessions ?? []).length, 0);
  // Folded, the section shows its first few: those are picked without sorting every session.
  const shown = sortedOnce(
    listing.projects,
    `${input.showAllRecents ? "all" : "first"}:${prefs.sessionSort}`,
    () =>
      input.showAllRecents
        ? allSessions(listing.projects, prefs.sessionSort)
        : firstSessions(listing.projects, prefs.sessionSort, RECENTS_FOLDED),
  );
  if (listing.projects.length === 0 && input.error !== null)
    rows.push({
      kind: "empty",
      key: "recents:empty",
      title: T.SESSIONS_UNAVAILABLE,
      hint: T.SESSIONS_UNAVAILABLE_HINT,
      retry: false,
    });
  else if (total === 0 && listing.projects.length > 0)
    rows.push({
      kind: "empty",
      key: "recents:empty",
      title: searching
        ? T.EMPTY_SESSIONS_SEARCH
        : filtered
          ? T.EMPTY_SESSIONS_FILTERS
          : T.EMPTY_SESSIONS,
      hint: searching || filtered ? T.HINT_ADJUST : T.HINT_CREATE_SESSION,
      retry: false,
    });
  const project = (s: SessionRecord) =>
    byId.get(s.projectId) ?? {
      id: s.projectId,
      name: "",
      folderPath: "",
      folderAvailable: true,
      createdAt: 0,
      updatedAt: 0,
      lastOpenedAt: 0,
      sessions: [],
    };
  const session = (s: SessionRecord): Row => ({
    kind: "session",
    key: `rec:s:${s.id}`,
    session: s,
    project: project(s),
    showProject: true,
  });
  if (prefs.groupRecents && !isTitleSort(prefs.sessionSort)) {
    for (const g of groupSessionsByDay(shown, prefs.sessionSort, input.now)) {
      rows.push({ kind: "day", key: `rec:d:${g.key}`, label: g.label });
      for (const s of g.items) rows.push(session(s));
    }
  } else for (const s of shown) rows.push(session(s));
  if (total > RECENTS_FOLDED)
    rows.push({
      kind: "more",
      key: "rec:more",
      text: input.showAllRecents ? T.SHOW_LESS : T.SHOW_ALL(total),
      expand: !input.showAllRecents,
    });
}

export function buildRows(input: RowInput): Row[] {
  if (input.firstLoad && input.error === null) return firstLoadRows(input);
  const listing = shownListing(input.listing, input.prefs);
  const b: Build = {
    input,
    listing,
    rows: [],
    searching: input.search.trim() !== "",
    filtered: activeFilterCount(input.prefs) > 0,
    byId: new Map(listing.projects.map((p) => [p.id, p])),
  };
  pinnedSection(b);
  projectsSection(b);
  recentsSection(b);
  return b.rows;
}

/** A row's height in the virtual list. */
export const rowHeight = (row: Row) => ROW_HEIGHTS[row.kind];
