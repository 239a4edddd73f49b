// Layout and appearance preferences.
import {
  KEY_PROJECT_TREE_WIDTH,
  KEY_RIGHT_PANEL_OPEN,
  KEY_SIDE_PANEL_WIDTH,
  KEY_SIDEBAR_WIDTH,
  KEY_UI_PREFERENCES,
} from "./keys";
import {
  isFiniteNumber,
  isRecord,
  pageStore,
  readJson,
  readText,
  writeJson,
  writeText,
  type KeyValueStore,
} from "./local";

export const SIDEBAR_MIN = 260;
export const SIDEBAR_MAX = 520;
export const SIDEBAR_DEFAULT = 310;
export const SIDE_PANEL_MIN = 340;
export const PROJECT_TREE_MIN = 150;
export const PROJECT_TREE_DEFAULT = 230;
export const FONT_SCALE_MIN = 0.8;
export const FONT_SCALE_MAX = 1.4;
export const FONT_SCALE_DEFAULT = 1;

function readNumber(key: string, store: KeyValueStore | null = pageStore()): number | null {
  const text = readText(key, store);
  if (text === null || text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** Sidebar width: 260 to 520, else 310. */
export function readSidebarWidth(store: KeyValueStore | null = pageStore()): number {
  const n = readNumber(KEY_SIDEBAR_WIDTH, store);
  return n !== null && n >= SIDEBAR_MIN && n <= SIDEBAR_MAX ? n : SIDEBAR_DEFAULT;
}
export const writeSidebarWidth = (px: number, store: KeyValueStore | null = pageStore()) =>
  writeText(KEY_SIDEBAR_WIDTH, String(px), store);

/** Right-hand panel width: from 340; null means the panel's natural width. */
export function readSidePanelWidth(store: KeyValueStore | null = pageStore()): number | null {
  const n = readNumber(KEY_SIDE_PANEL_WIDTH, store);
  return n !== null && n >= SIDE_PANEL_MIN ? n : null;
}
export const writeSidePanelWidth = (px: number, store: KeyValueStore | null = pageStore()) =>
  writeText(KEY_SIDE_PANEL_WIDTH, String(px), store);

/** Whether the right-hand panel is open; absent means closed. */
export const readRightPanelOpen = (store: KeyValueStore | null = pageStore()) =>
  readText(KEY_RIGHT_PANEL_OPEN, store) === "true";
export const writeRightPanelOpen = (open: boolean, store: KeyValueStore | null = pageStore()) =>
  writeText(KEY_RIGHT_PANEL_OPEN, open ? "true" : "false", store);

/** File tree width: from 150, else 230. */
export function readProjectTreeWidth(store: KeyValueStore | null = pageStore()): number {
  const n = readNumber(KEY_PROJECT_TREE_WIDTH, store);
  return n !== null && n >= PROJECT_TREE_MIN ? n : PROJECT_TREE_DEFAULT;
}
export const writeProjectTreeWidth = (px: number, store: KeyValueStore | null = pageStore()) =>
  writeText(KEY_PROJECT_TREE_WIDTH, String(px), store);

/** Rounds to one decimal and clamps to 0.8..1.4; anything else is 1. */
export function normalizeFontScale(value: unknown): number {
  if (!isFiniteNumber(value)) return FONT_SCALE_DEFAULT;
  const rounded = Math.round(value * 10) / 10;
  return Math.min(FONT_SCALE_MAX, Math.max(FONT_SCALE_MIN, rounded));
}

export interface UiPreferences {
  fontScale: number;
}
export function readUiPreferences(store: KeyValueStore | null = pageStore()): UiPreferences {
  const v = readJson(KEY_UI_PREFERENCES, store);
  return { fontScale: normalizeFontScale(isRecord(v) ? v.fontScale : undefined) };
}
export const writeUiPreferences = (
  prefs: UiPreferences,
  store: KeyValueStore | null = pageStore(),
) => writeJson(KEY_UI_PREFERENCES, { fontScale: normalizeFontScale(prefs.fontScale) }, store);

/** A collapsible panel's stored open state, or `fallback` (the panel's own default) when absent or foreign. */
export function readPanelOpen(
  key: string,
  fallback: boolean,
  store: KeyValueStore | null = pageStore(),
): boolean {
  const v = readText(key, store);
  return v === "true" ? true : v === "false" ? false : fallback;
}
export const writePanelOpen = (
  key: string,
  open: boolean,
  store: KeyValueStore | null = pageStore(),
) => writeText(key, open ? "true" : "false", store);
