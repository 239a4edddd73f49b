// The sidebar's head: the mark and the new-session button, the library's
// title and counts, and the add, folders and synchronise buttons.
import { FolderCog, FolderPlus, RefreshCw } from "lucide-preact";
import type { ProjectRecord } from "./model";
import * as T from "./texts";

export interface SidebarHeaderProps {
  /** The open session's project: a new session goes there. */
  activeProject: ProjectRecord | null;
  /** Null while the first listing loads. */
  counts: { projects: number; sessions: number } | null;
  syncing: boolean;
  newSession: (projectId: string) => void;
  /** Starts adding a project (the new-session button without a project does too). */
  addProject: () => void;
  manageFolders: () => void;
  syncAll: () => void;
}

export function SidebarHeader(p: SidebarHeaderProps) {
  const { activeProject, counts, syncing } = p;
  return (
    <>
      <div class="sidebar__top">
        <span class="sidebar__mark">Velmo</span>
        <button
          type="button"
          class="sidebar__new"
          title={activeProject ? T.NEW_SESSION_IN(activeProject.name) : T.PICK_FOLDER_FIRST}
          onClick={() => (activeProject ? p.newSession(activeProject.id) : p.addProject())}
        >
          {T.NEW_SESSION}
        </button>
      </div>
      <header class="sidebar__head">
        <h2>{T.LIBRARY}</h2>
        <p class="sidebar__counts">
          {counts === null
            ? T.LOADING
            : `${T.projectsCount(counts.projects)} · ${T.sessionsCount(counts.sessions)}`}
        </p>
      </header>
      <div class="sidebar__buttons">
        <button
          type="button"
          class="icon-button"
          aria-label={T.ADD_PROJECT}
          title={T.ADD_PROJECT}
          onClick={p.addProject}
        >
          <FolderPlus size="1em" aria-hidden="true" />
        </button>
        <button
          type="button"
          class="icon-button"
          aria-label={T.MANAGE_FOLDERS}
          title={T.MANAGE_FOLDERS}
          onClick={p.manageFolders}
        >
          <FolderCog size="1em" aria-hidden="true" />
        </button>
        <button
          type="button"
          aria-label={T.SYNC_ALL}
          title={T.SYNC_ALL}
          disabled={syncing}
          aria-busy={syncing}
          class={syncing ? "icon-button is-spinning" : "icon-button"}
          onClick={p.syncAll}
        >
          <RefreshCw size="1em" aria-hidden="true" />
        </button>
      </div>
    </>
  );
}
