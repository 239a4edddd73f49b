// Host services that exist only in the desktop window: native pickers, the
// application version and the window's drag-and-drop events. Outside it the
// pickers answer null and the screens ask for a typed path instead.
import type { Bridge, Unsubscribe } from "./bridge";
import {
  BACKUP_DEFAULT_NAME,
  BACKUP_FILTER_NAME,
  TEXT_DROP_DESKTOP_ONLY,
  TEXT_INSTALL_DESKTOP_ONLY,
  TITLE_PICK_PROJECT,
  TITLE_PICK_SESSION_FOLDER,
  TITLE_RESTORE_BACKUP,
  TITLE_SAVE_BACKUP,
} from "./texts";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

const BACKUP_FILTERS: DialogFilter[] = [{ name: BACKUP_FILTER_NAME, extensions: ["json"] }];

function pathOrNull(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/** Native open dialog; the chosen path, or null when cancelled or outside the desktop window. */
export async function openDialog(
  bridge: Bridge,
  options: OpenDialogOptions,
): Promise<string | null> {
  if (!bridge.isDesktop()) return null;
  const picked = await bridge.invokeCommand("plugin:dialog|open", {
    options: { multiple: false, ...options },
  });
  return Array.isArray(picked) ? pathOrNull(picked[0]) : pathOrNull(picked);
}

/** Native save dialog; the chosen path, or null when cancelled or outside the desktop window. */
export async function saveDialog(
  bridge: Bridge,
  options: SaveDialogOptions,
): Promise<string | null> {
  if (!bridge.isDesktop()) return null;
  return pathOrNull(await bridge.invokeCommand("plugin:dialog|save", { options }));
}

export const pickProjectFolder = (bridge: Bridge) =>
  openDialog(bridge, { title: TITLE_PICK_PROJECT, directory: true });
export const pickSessionFolder = (bridge: Bridge) =>
  openDialog(bridge, { title: TITLE_PICK_SESSION_FOLDER, directory: true });
export const pickBackupSource = (bridge: Bridge) =>
  openDialog(bridge, { title: TITLE_RESTORE_BACKUP, directory: false, filters: BACKUP_FILTERS });
export const pickBackupDestination = (bridge: Bridge) =>
  saveDialog(bridge, {
    title: TITLE_SAVE_BACKUP,
    defaultPath: BACKUP_DEFAULT_NAME,
    filters: BACKUP_FILTERS,
  });

/** The application's version from the host (a lazily loaded chunk). Rejects with the host's text. */
export async function appVersion(bridge: Bridge): Promise<string> {
  const { readAppVersion } = await import("./app");
  return readAppVersion((command) => bridge.invokeCommand(command));
}

export type DragKind = "enter" | "over" | "drop" | "leave";
export interface DragEvent {
  kind: DragKind;
  paths: string[];
  position: { x: number; y: number } | null;
}

const DRAG_KINDS: DragKind[] = ["enter", "over", "drop", "leave"];

function readDrag(kind: DragKind, payload: unknown): DragEvent {
  const p =
    typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {};
  const paths = Array.isArray(p.paths)
    ? p.paths.filter((x): x is string => typeof x === "string")
    : [];
  const pos = p.position as { x?: unknown; y?: unknown } | undefined;
  const position =
    pos && typeof pos.x === "number" && typeof pos.y === "number" ? { x: pos.x, y: pos.y } : null;
  return { kind, paths, position };
}

/** The window's native drag-and-drop events; nothing outside the desktop window. */
export function onDragEvents(bridge: Bridge, handler: (event: DragEvent) => void): Unsubscribe {
  const offs = DRAG_KINDS.map((kind) =>
    bridge.listenHost(`velmo://drag-${kind}`, (payload) => handler(readDrag(kind, payload))),
  );
  return () => offs.forEach((off) => off());
}

/**
 * Installs or updates the managed agent on the desktop host, reporting
 * `ruvo://install-progress` payloads to `onProgress` while it runs; resolves
 * with the probe of the installed agent. Outside the desktop window it
 * fails at once, without calling anything.
 */
export async function installAgent(
  bridge: Bridge,
  onProgress: (payload: unknown) => void,
): Promise<unknown> {
  if (!bridge.isDesktop()) throw new Error(TEXT_INSTALL_DESKTOP_ONLY);
  const off = bridge.listenHost("ruvo://install-progress", onProgress);
  try {
    return await bridge.invokeCommand("install_ruvo", {});
  } finally {
    off();
  }
}

/** Reads a file dropped on the window (once per drop); desktop window only. */
export async function readDroppedFile<T = unknown>(bridge: Bridge, path: string): Promise<T> {
  if (!bridge.isDesktop()) throw new Error(TEXT_DROP_DESKTOP_ONLY);
  return bridge.invokeCommand<T>("read_dropped_prompt_file", { path });
}
