// The sidebar's pure logic: records of the listing, the origin filter, the
// orders with the Brazilian Portuguese collator, day and origin groups, and
// the display forms of paths and ages. No DOM, no commands.
import {
  MAX_EXTRA_ROOTS,
  MAX_PINNED,
  MAX_PIN_ID_LENGTH,
  MAX_ROOT_LENGTH,
  type CatalogPreferences,
} from "../storage/catalog";
import type { CatalogListing, ProjectRecord, SessionRecord } from "../catalog/records";
import * as T from "./texts";

export {
  projectNameFromPath,
  type CatalogListing,
  type ProjectRecord,
  type SessionImportSummary,
  type SessionRecord,
} from "../catalog/records";
export type SessionSort = CatalogPreferences["sessionSort"];
export type Origin = "ruvo" | "roruvo" | "unknown";

export const EMPTY_LISTING: CatalogListing = { projects: [], projectCount: 0, sessionCount: 0 };

/** A missing or non-numeric time counts as 0. */
export const timeOf = (v: number | null | undefined): number =>
  typeof v === "number" && Number.isFinite(v) ? v : 0;

export const originOf = (s: SessionRecord): Origin =>
  s.ruvoOrigin === "ruvo" || s.ruvoOrigin === "roruvo" ? s.ruvoOrigin : "unknown";

/** Keeps, in every project, only the sessions of `filter`; the project count stays the catalogue's. */
export function applyOriginFilter(
  listing: CatalogListing,
  filter: CatalogPreferences["originFilter"],
): CatalogListing {
  if (filter === "all") return listing;
  const projects = listing.projects.map((p) => ({
    ...p,
    sessions: (p.sessions ?? []).filter((s) => originOf(s) === filter),
  }));
  return {
    projects,
    projectCount: listing.projectCount,
    sessionCount: projects.reduce((n, p) => n + p.sessions.length, 0),
  };
}

/** The view "sessions" leaves out projects without sessions and counts the ones left. */
export function applyView(
  listing: CatalogListing,
  view: CatalogPreferences["view"],
): CatalogListing {
  if (view !== "sessions") return listing;
  const projects = listing.projects.filter((p) => (p.sessions ?? []).length > 0);
  return { ...listing, projects, projectCount: projects.length };
}

export const collator = new Intl.Collator("pt-BR", { sensitivity: "base" });

/** Projects newest first; ties by id. */
export function sortProjects(projects: readonly ProjectRecord[]): ProjectRecord[] {
  return [...projects].sort(
    (a, b) => timeOf(b.createdAt) - timeOf(a.createdAt) || collator.compare(a.id, b.id),
  );
}

export function compareSessions(sort: SessionSort): (a: SessionRecord, b: SessionRecord) => number {
  const dir = sort.endsWith("_desc") ? -1 : 1;
  const key = sort.startsWith("title")
    ? (a: SessionRecord, b: SessionRecord) => collator.compare(a.title ?? "", b.title ?? "")
    : sort.startsWith("created")
      ? (a: SessionRecord, b: SessionRecord) => timeOf(a.createdAt) - timeOf(b.createdAt)
      : (a: SessionRecord, b: SessionRecord) => timeOf(a.updatedAt) - timeOf(b.updatedAt);
  return (a, b) => dir * key(a, b) || collator.compare(a.id, b.id);
}

export const sortSessions = <S extends SessionRecord>(
  sessions: readonly S[],
  sort: SessionSort,
): S[] => [...sessions].sort(compareSessions(sort));

export const isTitleSort = (sort: SessionSort) => sort === "title_asc" || sort === "title_desc";

/** The time that places a session in a day group under `sort`. */
export function sessionDayTime(s: SessionRecord, sort: SessionSort): number {
  if (sort === "created_asc" || sort === "created_desc") return timeOf(s.createdAt);
  return timeOf(s.updatedAt) || timeOf(s.createdAt);
}

const pad2 = (n: number) => String(n).padStart(2, "0");
/** The local calendar date of `ms`, as "YYYY-MM-DD". */
export function dayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

const dayFormat = new Intl.DateTimeFormat("pt-BR", {
  weekday: "short",
  day: "2-digit",
  month: "short",
});
export function dayLabel(ms: number, now: number): string {
  const key = dayKey(ms);
  if (key === dayKey(now)) return T.TODAY;
  const y = new Date(now);
  y.setDate(y.getDate() - 1);
  if (key === dayKey(y.getTime())) return T.YESTERDAY;
  return dayFormat.format(new Date(ms));
}

export interface DayGroup<I> {
  key: string;
  label: string;
  items: I[];
}

/**
 * Groups `items` (already in their order, kept inside each group) by local
 * day. Groups go newest first by their newest member, or oldest first when
 * `oldestFirst`; ties by key.
 */
export function groupByDay<I>(
  items: readonly I[],
  dayTime: (i: I) => number,
  now: number,
  oldestFirst = false,
): DayGroup<I>[] {
  const groups = new Map<string, { key: string; label: string; items: I[]; newest: number }>();
  for (const item of items) {
    const t = dayTime(item);
    const key = dayKey(t);
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { key, label: dayLabel(t, now), items: [], newest: t }));
    g.items.push(item);
    g.newest = Math.max(g.newest, t);
  }
  const dir = oldestFirst ? 1 : -1;
  return [...groups.values()]
    .sort((a, b) => dir * (a.newest - b.newest) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0))
    .map(({ key, label, items }) => ({ key, label, items }));
}

/** Day groups of sessions under `sort` (the oldest group first for the ascending time orders). */
export const groupSessionsByDay = <S extends SessionRecord>(
  sessions: readonly S[],
  sort: SessionSort,
  now: number,
) =>
  groupByDay(
    sessions,
    (s) => sessionDayTime(s, sort),
    now,
    sort === "created_asc" || sort === "updated_asc",
  );

/** Projects by their creation day, newest group first. */
export const groupProjectsByDay = (projects: readonly ProjectRecord[], now: number) =>
  groupByDay(projects, (p) => timeOf(p.createdAt), now);

export interface OriginGroup {
  origin: Origin;
  heading: string;
  sessions: SessionRecord[];
}
/** Sessions by origin, imported first; empty groups left out. */
export function groupByOrigin(sessions: readonly SessionRecord[]): OriginGroup[] {
  return (["ruvo", "roruvo", "unknown"] as const)
    .map((origin) => ({
      origin,
      heading: T.ORIGIN_GROUP_HEADINGS[origin],
      sessions: sessions.filter((s) => originOf(s) === origin),
    }))
    .filter((g) => g.sessions.length > 0);
}

/** Every session of the listing, in the session order. */
export function allSessions(
  projects: readonly ProjectRecord[],
  sort: SessionSort,
): SessionRecord[] {
  return sortSessions(
    projects.flatMap((p) => p.sessions ?? []),
    sort,
  );
}

/**
 * The first `count` sessions of the listing in the session order: the same as
 * the head of `allSessions`, without sorting tens of thousands of sessions to
 * show a few.
 */
export function firstSessions(
  projects: readonly ProjectRecord[],
  sort: SessionSort,
  count: number,
): SessionRecord[] {
  const order = compareSessions(sort);
  const first: SessionRecord[] = [];
  for (const p of projects)
    for (const s of p.sessions ?? []) {
      if (first.length === count && (count === 0 || order(s, first[count - 1]) >= 0)) continue;
      let at = first.length;
      while (at > 0 && order(s, first[at - 1]) < 0) at--;
      first.splice(at, 0, s);
      if (first.length > count) first.pop();
    }
  return first;
}

/** Splits projects into those with a folder on disk and those whose folder is missing. */
export function splitAvailable(projects: readonly ProjectRecord[]): {
  available: ProjectRecord[];
  missing: ProjectRecord[];
} {
  const available: ProjectRecord[] = [];
  const missing: ProjectRecord[] = [];
  for (const p of projects) (p.folderAvailable === false ? missing : available).push(p);
  return { available, missing };
}

/** Paths over 38 characters as "…", the separator and the last two segments. */
export function shortenPath(path: string): string {
  if (path.length <= 38) return path;
  const sep = path.includes("\\") ? "\\" : "/";
  const segments = path.split(sep).filter((s) => s !== "");
  if (segments.length <= 2) return path;
  return `…${sep}${segments.slice(-2).join(sep)}`;
}

const shortDate = new Intl.DateTimeFormat("pt-BR", { day: "2-digit", month: "short" });
/** "agora", "{n}min", "{n}h", "{n}d" or the day and short month. */
export function ageText(ms: number | null | undefined, now: number): string {
  const t = timeOf(ms);
  if (t === 0) return T.AGE_NOW;
  const diff = Math.max(0, now - t);
  if (diff < 60_000) return T.AGE_NOW;
  if (diff < 3_600_000) return `${Math.floor(diff / 60_000)}min`;
  if (diff < 86_400_000) return `${Math.floor(diff / 3_600_000)}h`;
  if (diff < 30 * 86_400_000) return `${Math.floor(diff / 86_400_000)}d`;
  return shortDate.format(new Date(t));
}

const fullDate = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" });
export function sessionTooltip(s: SessionRecord, folderPath: string): string {
  const lines = [
    s.title,
    folderPath,
    T.tooltipMessages(timeOf(s.messageCount), fullDate.format(new Date(timeOf(s.updatedAt)))),
  ];
  return lines.join("\n") + (s.archivedAt != null ? T.TOOLTIP_ARCHIVED : "");
}

/** Count of filters away from their defaults: scope, origin, period, archive switch. */
export function activeFilterCount(p: CatalogPreferences): number {
  return [
    p.scope !== "all",
    p.originFilter !== "all",
    p.dateRange !== "all",
    p.includeArchived,
  ].filter(Boolean).length;
}

export function clearFilters(p: CatalogPreferences): CatalogPreferences {
  return {
    ...p,
    scope: "all",
    originFilter: "all",
    dateRange: "all",
    dateField: "session_updated",
    includeArchived: false,
  };
}

const ABSOLUTE_PATH = /^(?:\/|[A-Za-z]:[\\/]|\\\\)/;
export const isAbsolutePath = (path: string) => ABSOLUTE_PATH.test(path);

/**
 * Checks a typed extra session folder (already trimmed) against the stored
 * list; the refusal text, or null when it may be added. Paths compare
 * exactly: folders that differ in case are distinct here.
 */
export function extraRootError(path: string, roots: readonly string[]): string | null {
  if (!isAbsolutePath(path)) return T.FOLDER_NOT_ABSOLUTE;
  if (path.length > MAX_ROOT_LENGTH) return T.FOLDER_TOO_LONG;
  if (roots.includes(path)) return T.FOLDER_DUPLICATE;
  if (roots.length >= MAX_EXTRA_ROOTS) return T.FOLDER_LIMIT;
  return null;
}

/** Adds or removes `id`; an id outside 1..128 characters, or a 201st pin, leaves the list as it is. */
export function togglePin(ids: readonly string[], id: string): string[] {
  if (ids.includes(id)) return ids.filter((x) => x !== id);
  if (id.length < 1 || id.length > MAX_PIN_ID_LENGTH || ids.length >= MAX_PINNED) return [...ids];
  return [...ids, id];
}

/** What a row's "⋯" button opens a menu for. */
export type MenuTarget =
  | { kind: "project"; project: ProjectRecord }
  | { kind: "session"; session: SessionRecord; project: ProjectRecord };

/** Every action a project's or a session's menu can run (on the menu's own row). */
export type MenuAction =
  "pin" | "import" | "new" | "rename" | "folder" | "archive" | "remove" | "duplicate" | "fork";

export interface MenuItem {
  action: MenuAction;
  label: string;
  disabled?: boolean;
  /** Why the item is off, as its tooltip. */
  hint?: string;
}

/** What the menu's items depend on besides the row. */
export interface MenuContext {
  pinnedProjectIds: readonly string[];
  pinnedSessionIds: readonly string[];
  activeProjectId: string | null;
  activeSessionId: string | null;
  /** A goal runs in the active project: it keeps its name, folder and place. */
  goalActive: boolean;
  /** The open session can be copied: connected, and no copy being registered. */
  canCopy: boolean;
}

/** The items of a project's or a session's menu, in order. */
export function menuItems(target: MenuTarget, c: MenuContext): MenuItem[] {
  if (target.kind === "project") {
    const p = target.project;
    const locked = p.id === c.activeProjectId && c.goalActive;
    const guarded = (action: MenuAction, label: string, hint: string): MenuItem => ({
      action,
      label,
      disabled: locked,
      hint: locked ? hint : undefined,
    });
    return [
      {
        action: "pin",
        label: c.pinnedProjectIds.includes(p.id) ? T.UNPIN_PROJECT : T.PIN_PROJECT,
      },
      { action: "import", label: T.IMPORT_SESSIONS },
      { action: "new", label: T.NEW_SESSION },
      guarded("rename", T.RENAME_PROJECT, T.GOAL_HINT_RENAME),
      guarded("folder", T.REPOINT_FOLDER, T.GOAL_HINT_FOLDER),
      guarded(
        "archive",
        p.archivedAt != null ? T.RESTORE_PROJECT : T.ARCHIVE_PROJECT,
        T.GOAL_HINT_ARCHIVE,
      ),
      guarded("remove", T.REMOVE_FROM_CATALOG, T.GOAL_HINT_REMOVE),
    ];
  }
  const s = target.session;
  const items: MenuItem[] = [
    {
      action: "pin",
      label: c.pinnedSessionIds.includes(s.id) ? T.UNPIN_SESSION : T.PIN_SESSION,
    },
  ];
  if (s.id === c.activeSessionId) {
    items.push(
      { action: "duplicate", label: T.DUPLICATE_SESSION, disabled: !c.canCopy },
      { action: "fork", label: T.FORK_SESSION, disabled: !c.canCopy },
    );
  }
  items.push(
    {
      action: "archive",
      label: s.archivedAt != null ? T.RESTORE_SESSION : T.ARCHIVE_SESSION,
    },
    { action: "rename", label: T.RENAME_SESSION },
    { action: "remove", label: T.REMOVE_FROM_CATALOG },
  );
  return items;
}

/** The chips under the filter button: each filter that is on, and the preferences that turn it off. */
export function filterChips(prefs: CatalogPreferences): [string, Partial<CatalogPreferences>][] {
  const chips: [string, Partial<CatalogPreferences>][] = [];
  if (prefs.scope !== "all")
    chips.push([prefs.scope === "projects" ? T.PROJECTS : T.SESSIONS, { scope: "all" }]);
  if (prefs.originFilter !== "all")
    chips.push([T.label(T.ORIGIN_FILTER_LABELS, prefs.originFilter), { originFilter: "all" }]);
  if (prefs.dateRange !== "all")
    chips.push([T.label(T.DATE_RANGE_LABELS, prefs.dateRange), { dateRange: "all" }]);
  if (prefs.includeArchived) chips.push([T.CHIP_ARCHIVED, { includeArchived: false }]);
  return chips;
}

/** The footer's two lines: the open project, else the default project and where the agent is. */
export function footerLines(
  activeProject: ProjectRecord | null,
  agentPath: string | null | undefined,
): [string, string] {
  if (activeProject) return [activeProject.name, activeProject.folderPath];
  if (agentPath === undefined) return [T.DEFAULT_PROJECT_NAME, T.CHECKING_AGENT];
  return [T.DEFAULT_PROJECT_NAME, agentPath ?? T.AGENT_NOT_FOUND];
}
