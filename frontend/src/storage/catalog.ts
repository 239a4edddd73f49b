// The sidebar's stored choices and open sections.
import { KEY_CATALOG_PREFERENCES, KEY_CATALOG_SECTIONS } from "./keys";
import { isRecord, oneOf, pageStore, readJson, writeJson, type KeyValueStore } from "./local";

export const CATALOG_SCOPES = ["all", "projects", "sessions"] as const;
export const SESSION_SORTS = [
  "title_asc",
  "title_desc",
  "created_asc",
  "created_desc",
  "updated_asc",
  "updated_desc",
] as const;
export const CATALOG_VIEWS = ["projects", "projects_by_day", "sessions"] as const;
export const DATE_RANGES = ["all", "today", "7d", "30d"] as const;
export const DATE_FIELDS = [
  "session_updated",
  "session_created",
  "project_updated",
  "project_created",
] as const;
export const ORIGIN_FILTERS = ["all", "roruvo", "ruvo", "unknown"] as const;

export const MAX_EXTRA_ROOTS = 32;
export const MAX_ROOT_LENGTH = 2048;
export const MAX_PINNED = 200;
export const MAX_PIN_ID_LENGTH = 128;

export interface CatalogPreferences {
  scope: (typeof CATALOG_SCOPES)[number];
  sessionSort: (typeof SESSION_SORTS)[number];
  view: (typeof CATALOG_VIEWS)[number];
  includeArchived: boolean;
  dateRange: (typeof DATE_RANGES)[number];
  dateField: (typeof DATE_FIELDS)[number];
  extraSessionRoots: string[];
  originFilter: (typeof ORIGIN_FILTERS)[number];
  groupRecents: boolean;
  pinnedProjectIds: string[];
  pinnedSessionIds: string[];
}

export const DEFAULT_CATALOG_PREFERENCES: CatalogPreferences = {
  scope: "all",
  sessionSort: "updated_desc",
  view: "projects",
  includeArchived: false,
  dateRange: "all",
  dateField: "session_updated",
  extraSessionRoots: [],
  originFilter: "all",
  groupRecents: true,
  pinnedProjectIds: [],
  pinnedSessionIds: [],
};

const ABSOLUTE_PATH = /^(?:\/|[A-Za-z]:[\\/]|\\\\)/;

/**
 * Extra session folders: trimmed absolute paths of at most 2,048
 * characters, at most 32, first occurrence kept. Paths are compared exactly: on this
 * file system two spellings that differ in case are two folders.
 */
export function normalizeExtraRoots(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  const seen = new Set<string>();
  for (const raw of value) {
    if (typeof raw !== "string") continue;
    const v = raw.trim();
    if (v.length > MAX_ROOT_LENGTH || !ABSOLUTE_PATH.test(v) || seen.has(v)) continue;
    seen.add(v);
    out.push(v);
    if (out.length === MAX_EXTRA_ROOTS) break;
  }
  return out;
}

/** Pinned ids: distinct texts of 1 to 128 characters, at most 200. */
export function normalizePinnedIds(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  const seen = new Set<string>();
  for (const v of value) {
    if (typeof v !== "string" || v.length < 1 || v.length > MAX_PIN_ID_LENGTH || seen.has(v))
      continue;
    seen.add(v);
    out.push(v);
    if (out.length === MAX_PINNED) break;
  }
  return out;
}

export function normalizeCatalogPreferences(value: unknown): CatalogPreferences {
  const v = isRecord(value) ? value : {};
  const d = DEFAULT_CATALOG_PREFERENCES;
  return {
    scope: oneOf(v.scope, CATALOG_SCOPES, d.scope),
    sessionSort: oneOf(v.sessionSort, SESSION_SORTS, d.sessionSort),
    view: v.view === "sessions_by_day" ? "sessions" : oneOf(v.view, CATALOG_VIEWS, d.view),
    includeArchived: typeof v.includeArchived === "boolean" ? v.includeArchived : d.includeArchived,
    dateRange: oneOf(v.dateRange, DATE_RANGES, d.dateRange),
    dateField: oneOf(v.dateField, DATE_FIELDS, d.dateField),
    extraSessionRoots: normalizeExtraRoots(v.extraSessionRoots),
    originFilter: oneOf(v.originFilter, ORIGIN_FILTERS, d.originFilter),
    groupRecents: typeof v.groupRecents === "boolean" ? v.groupRecents : d.groupRecents,
    pinnedProjectIds: normalizePinnedIds(v.pinnedProjectIds),
    pinnedSessionIds: normalizePinnedIds(v.pinnedSessionIds),
  };
}

export const readCatalogPreferences = (store: KeyValueStore | null = pageStore()) =>
  normalizeCatalogPreferences(readJson(KEY_CATALOG_PREFERENCES, store));

/** Writes the choices (normalised) with the fixed project order and format version. */
export function writeCatalogPreferences(
  prefs: CatalogPreferences,
  store: KeyValueStore | null = pageStore(),
): boolean {
  return writeJson(
    KEY_CATALOG_PREFERENCES,
    { ...normalizeCatalogPreferences(prefs), projectSort: "created_desc", version: 4 },
    store,
  );
}

export interface CatalogSections {
  projects: boolean;
  recents: boolean;
  pinned: boolean;
}
export function readCatalogSections(store: KeyValueStore | null = pageStore()): CatalogSections {
  const v = readJson(KEY_CATALOG_SECTIONS, store);
  const r = isRecord(v) ? v : {};
  return { projects: r.projects === true, recents: r.recents === true, pinned: r.pinned === true };
}
export const writeCatalogSections = (
  sections: CatalogSections,
  store: KeyValueStore | null = pageStore(),
) =>
  writeJson(
    KEY_CATALOG_SECTIONS,
    { projects: sections.projects, recents: sections.recents, pinned: sections.pinned },
    store,
  );
