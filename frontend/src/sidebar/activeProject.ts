// The active project's record for every view that names it.
import { useRef } from "preact/hooks";
import type { ProjectRecord } from "./model";

/**
 * The active project's record. A search or filter can leave the project out
 * of the listing while it stays the active one: the record last listed for
 * it then stands in, so the views keep naming it.
 */
export function useActiveProject(
  projects: readonly ProjectRecord[],
  projectId: string | null,
): ProjectRecord | null {
  const last = useRef<ProjectRecord | null>(null);
  const listed = projects.find((p) => p.id === projectId) ?? null;
  if (listed || last.current?.id !== projectId) last.current = listed;
  return last.current;
}
