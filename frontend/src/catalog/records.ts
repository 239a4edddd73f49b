// The catalogue's records as the back end answers them, and the rules the
// page applies to them before asking. Pure.

export interface SessionRecord {
  id: string;
  projectId: string;
  title: string;
  ruvoSessionId?: string | null;
  ruvoSessionFile?: string | null;
  ruvoOrigin?: string | null;
  forkedFromId?: string | null;
  createdAt?: number;
  updatedAt?: number;
  lastOpenedAt?: number;
  messageCount?: number;
  archivedAt?: number | null;
}
export interface ProjectRecord {
  id: string;
  name: string;
  folderPath: string;
  folderAvailable?: boolean;
  createdAt?: number;
  updatedAt?: number;
  lastOpenedAt?: number;
  archivedAt?: number | null;
  sessions: SessionRecord[];
}
export interface CatalogListing {
  projects: ProjectRecord[];
  projectCount: number;
  sessionCount: number;
}
export interface SessionImportSummary {
  imported: number;
  matched: number;
  skipped: number;
  malformed: number;
}

/** A project's name from its folder: the last non-empty segment, or "Projeto". */
export function projectNameFromPath(path: string): string {
  const segments = path
    .trim()
    .split(/[/\\]/)
    .filter((s) => s !== "");
  return segments.at(-1) ?? "Projeto";
}
