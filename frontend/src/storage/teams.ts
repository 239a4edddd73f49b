// Saved Builder teams of a project folder.
import { legacyParallelTeamKey, parallelTeamsKey } from "./keys";
import {
  isFiniteNumber,
  isRecord,
  pageStore,
  readJson,
  writeJson,
  type KeyValueStore,
} from "./local";

export const MAX_TEAMS = 20;

export interface TeamTask {
  role: string;
  model: string;
  thinking: string;
  focus: string;
  files: string;
}
export interface SavedTeam {
  id: string;
  name: string;
  updatedAt: number;
  tasks: TeamTask[];
}

const within = (v: unknown, max: number): v is string => typeof v === "string" && v.length <= max;

function readTask(v: unknown): TeamTask | null {
  if (!isRecord(v) || typeof v.role !== "string" || v.role === "") return null;
  const model = v.model ?? "";
  const thinking = v.thinking ?? "";
  const focus = v.focus ?? "";
  const files = v.files ?? "";
  if (!within(model, 240) || !within(thinking, 48) || !within(focus, 1000) || !within(files, 1000))
    return null;
  return { role: v.role, model, thinking, focus, files };
}

export function readSavedTeam(v: unknown): SavedTeam | null {
  if (!isRecord(v) || typeof v.id !== "string" || v.id === "" || v.id.length > 100) return null;
  if (typeof v.name !== "string" || v.name.length < 1 || v.name.length > 64) return null;
  if (!Array.isArray(v.tasks) || v.tasks.length < 2 || v.tasks.length > 6) return null;
  const tasks = v.tasks.map(readTask);
  if (tasks.some((t) => t === null)) return null;
  return {
    id: v.id,
    name: v.name,
    updatedAt: isFiniteNumber(v.updatedAt) ? v.updatedAt : 0,
    tasks: tasks as TeamTask[],
  };
}

/** The folder's saved teams (schema 2), at most 20; anything else reads as none. */
export function readSavedTeams(
  folder: string,
  store: KeyValueStore | null = pageStore(),
): SavedTeam[] {
  const v = readJson(parallelTeamsKey(folder), store);
  if (!isRecord(v) || v.schema !== 2 || !Array.isArray(v.presets)) return [];
  return v.presets
    .map(readSavedTeam)
    .filter((t): t is SavedTeam => t !== null)
    .slice(0, MAX_TEAMS);
}
export function writeSavedTeams(
  folder: string,
  teams: SavedTeam[],
  store: KeyValueStore | null = pageStore(),
): boolean {
  const presets = teams
    .map(readSavedTeam)
    .filter((t): t is SavedTeam => t !== null)
    .slice(0, MAX_TEAMS);
  return writeJson(parallelTeamsKey(folder), { schema: 2, presets }, store);
}

/** The team older versions kept for the folder, as stored (read only); undefined when none. */
export const readLegacyTeam = (
  folder: string,
  store: KeyValueStore | null = pageStore(),
): unknown => readJson(legacyParallelTeamKey(folder), store);
