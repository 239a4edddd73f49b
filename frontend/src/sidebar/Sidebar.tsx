// The project and session sidebar: heading and buttons, search, filters and
// orders, the three sections as one virtual list, menus and the footer.
import { X } from "lucide-preact";
import { useContext, useEffect, useMemo, useState } from "preact/hooks";
import { isGoalBusy, type CatalogActions } from "../catalog-actions/actions";
import { AddProjectDialog, addProjectPrefill } from "../catalog-actions/AddProjectDialog";
import { ShellLayoutContext } from "../shell/Layout";
import type { CatalogPreferences } from "../storage/catalog";
import { useStore } from "../ui/store";
import { useActiveProject } from "./activeProject";
import type { SidebarController, SidebarState } from "./controller";
import {
  footerLines,
  menuItems,
  type MenuAction,
  type MenuTarget,
  type ProjectRecord,
  type SessionRecord,
} from "./model";
import { RowView, type RowActions } from "./RowView";
import { buildRows, rowHeight, sectionOpen, shownListing, type Row, type SectionId } from "./rows";
import { SessionMenu, type MenuAt } from "./SessionMenu";
import { SidebarHeader } from "./SidebarHeader";
import { SidebarTools } from "./SidebarPopovers";
import type { SessionLink } from "./sessionLink";
import * as T from "./texts";
import { VirtualList } from "../ui/VirtualList";
import "./sidebar.css";
import { errorText } from "../host/errors";

export interface SidebarProps {
  ctl: SidebarController;
  actions: CatalogActions;
  link: SessionLink;
  desktop: boolean;
  pickSessionFolder: () => Promise<string | null>;
  /** Opens the settings hub ("Configurações"). */
  onOpenSettings: () => void;
  /** The agent executable's path, null when not found, undefined while probing. */
  agentPath: string | null | undefined;
  notify: (kind: "success" | "warning", message: string) => void;
  failAction: (message: string) => void;
  now?: () => number;
}

type SourcesDialogView = (typeof import("./RuvoSessionSourcesDialog"))["default"];
let sourcesDialog: Promise<SourcesDialogView> | null = null;

/** The extra-session-folders dialog, loaded the first time it is wanted. */
function useSourcesDialog(wanted: boolean): SourcesDialogView | null {
  const [view, setView] = useState<SourcesDialogView | null>(null);
  useEffect(() => {
    if (!wanted || view) return;
    let live = true;
    void (sourcesDialog ??= import("./RuvoSessionSourcesDialog").then((m) => m.default)).then(
      (v) => live && setView(() => v),
    );
    return () => {
      live = false;
    };
  }, [wanted]);
  return view;
}

const rowKey = (row: Row) => row.key;
const rowClass = (row: Row) => `vrow--${row.kind}`;

// The search field follows the typed text on its own, so a key redraws the
// field alone; the listing and its rows follow the controller's search.
function SearchField({ ctl }: { ctl: SidebarController }) {
  const text = useStore(ctl.searchText);
  return (
    <div class="sidebar__search">
      <input
        type="search"
        aria-label={T.SEARCH}
        placeholder={T.SEARCH}
        value={text}
        onInput={(e) => ctl.setSearch((e.currentTarget as HTMLInputElement).value)}
      />
      {text !== "" && (
        <button type="button" aria-label={T.CLEAR_SEARCH} onClick={() => ctl.setSearch("")}>
          <X size="1em" aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

/**
 * In a narrow window the sidebar is a drawer over the conversation: an action that picks or
 * starts a session closes it first, so the drawer gets out of the conversation's way.
 */
function useLeavingDrawer() {
  const layout = useContext(ShellLayoutContext);
  return <A extends unknown[]>(act: (...args: A) => void) =>
    (...args: A) => {
      if (layout?.drawers) layout.setSidebarOpen(false);
      act(...args);
    };
}

/** Runs a chosen menu item on its project or session. */
function runMenuAction(
  ctl: SidebarController,
  actions: CatalogActions,
  action: MenuAction,
  m: MenuTarget,
  newSession: (projectId: string) => void,
): void {
  if (m.kind === "session") {
    const s = m.session;
    if (action === "pin") ctl.togglePin("session", s.id);
    else if (action === "duplicate") void actions.copySession("duplicate");
    else if (action === "fork") void actions.copySession("fork");
    else if (action === "archive") void actions.setSessionArchived(s, s.archivedAt == null);
    else if (action === "rename") void actions.renameSession(s);
    else if (action === "remove") void actions.removeSession(s);
    return;
  }
  const p = m.project;
  if (action === "pin") ctl.togglePin("project", p.id);
  else if (action === "import") void actions.importForProject(p.id);
  else if (action === "new") newSession(p.id);
  else if (action === "rename") void actions.renameProject(p);
  else if (action === "folder") void actions.moveProjectFolder(p);
  else if (action === "archive") void actions.setProjectArchived(p, p.archivedAt == null);
  else if (action === "remove") void actions.removeProject(p);
}

/**
 * The list's rows over the controller's state, with what only the list
 * holds: the sections toggled while searching, all recents shown, the
 * missing projects open.
 */
function useSidebarRows(
  ctl: SidebarController,
  st: SidebarState,
  activeProjectId: string | null,
  now: number,
) {
  const [showAll, setShowAll] = useState(false);
  const [missingOpen, setMissingOpen] = useState(false);
  const [toggledInSearch, setToggledInSearch] = useState<Set<SectionId>>(new Set());
  const prefs = st.prefs;
  const searching = st.search.trim() !== "";
  useEffect(() => {
    if (!searching) setToggledInSearch(new Set());
  }, [searching]);
  const expanded = st.expanded;

  const rows = useMemo(
    () =>
      buildRows({
        listing: st.listing,
        prefs,
        sections: st.sections,
        toggledInSearch,
        search: st.search,
        error: st.error,
        firstLoad: st.listedAt === null,
        expanded,
        showAllRecents: showAll,
        missingOpen,
        activeProjectId: activeProjectId,
        now,
      }),
    [
      st.listing,
      st.listedAt === null,
      prefs,
      st.sections,
      toggledInSearch,
      st.search,
      st.error,
      expanded,
      showAll,
      missingOpen,
      activeProjectId,
    ],
  );
  const toggleSection = (id: SectionId) => {
    const open = sectionOpen({ sections: st.sections, search: st.search, toggledInSearch }, id);
    if (searching && id !== "pinned") setToggledInSearch((t) => new Set(t).add(id));
    ctl.setSections({ ...st.sections, [id]: !open });
  };
  return { rows, toggleSection, setShowAll, setMissingOpen };
}

export function Sidebar(props: SidebarProps) {
  const { ctl, actions, link } = props;
  const st = useStore(ctl.state);
  const sel = useStore(link.selection);
  // Redraws the busy marks when any runtime starts or ends a turn.
  useStore(link.working);
  // Ages ("8min") move with the clock even while nothing else changes.
  const [, setMinute] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setMinute((m) => m + 1), 60_000);
    return () => clearInterval(timer);
  }, []);
  const now = (props.now ?? Date.now)();
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [dialog, setDialog] = useState<"add" | "folders" | null>(null);
  const SourcesDialog = useSourcesDialog(dialog === "folders");
  const prefs = st.prefs;

  useEffect(() => {
    ctl.scheduleRefresh();
    return () => ctl.dispose();
  }, [ctl]);
  // Opening a session expands its project.
  useEffect(() => {
    if (sel.projectId) ctl.expand(sel.projectId);
  }, [sel.projectId]);
  const { rows, toggleSection, setShowAll, setMissingOpen } = useSidebarRows(
    ctl,
    st,
    sel.projectId,
    now,
  );
  const shown = shownListing(st.listing, prefs);
  const activeProject = useActiveProject(st.listing.projects, sel.projectId);
  // When the active project is the newest one, the list goes back to its top.
  const newest = st.listing.projects.reduce<ProjectRecord | null>(
    (a, p) => (!a || (p.createdAt ?? 0) > (a.createdAt ?? 0) ? p : a),
    null,
  );
  const scrollKey =
    activeProject && newest && activeProject.id === newest.id ? activeProject.id : null;

  const leaving = useLeavingDrawer();
  const newSession = leaving((projectId: string) => void actions.newSession(projectId));
  const openSession = leaving((p: ProjectRecord, s: SessionRecord) => {
    ctl.expand(p.id);
    link.openSession(p.id, s.id).catch((e: unknown) => props.failAction(errorText(e)));
  });
  const setPrefs = (patch: Partial<CatalogPreferences>) => ctl.updatePrefs(patch);
  const menuButton = (e: MouseEvent, m: MenuTarget) => {
    e.stopPropagation();
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setMenu({ ...m, x: r.left, y: r.bottom });
  };

  const rowActions: RowActions = {
    activeProjectId: sel.projectId,
    activeSessionId: sel.sessionId,
    isWorking: (projectId) => link.isWorking(projectId),
    now,
    toggleSection,
    toggleExpanded: (projectId) => ctl.toggleExpanded(projectId),
    openSession,
    openMenu: menuButton,
    retry: () => void ctl.refresh(),
    setMissingOpen,
    setShowAll,
  };
  const renderRow = (row: Row) => <RowView row={row} on={rowActions} />;

  const footer = footerLines(activeProject, props.agentPath);

  return (
    <nav class="sidebar" aria-label={T.LIBRARY}>
      <SidebarHeader
        activeProject={activeProject}
        counts={
          st.loading && st.listedAt === null
            ? null
            : { projects: shown.projectCount, sessions: shown.sessionCount }
        }
        syncing={st.syncing}
        newSession={newSession}
        addProject={() => actions.beginAddProject() && setDialog("add")}
        manageFolders={() => setDialog("folders")}
        syncAll={() => void actions.syncAll()}
      />
      <SearchField ctl={ctl} />
      <SidebarTools prefs={prefs} setPrefs={setPrefs} />
      {st.syncing && <p class="sidebar__status">{T.SYNCING}</p>}
      <VirtualList
        class="sidebar__list"
        rows={rows}
        rowKey={rowKey}
        rowHeight={rowHeight}
        rowClass={rowClass}
        render={renderRow}
        scrollToTopKey={scrollKey}
      />
      {menu && (
        <SessionMenu
          menu={menu}
          items={menuItems(menu, {
            pinnedProjectIds: ctl.prefs.pinnedProjectIds,
            pinnedSessionIds: ctl.prefs.pinnedSessionIds,
            activeProjectId: sel.projectId,
            activeSessionId: sel.sessionId,
            goalActive: isGoalBusy(link.goalStatus()),
            canCopy: link.isConnected() && !actions.copyInFlight,
          })}
          run={(action, target) => runMenuAction(ctl, actions, action, target, newSession)}
          onClose={() => setMenu(null)}
        />
      )}
      <button type="button" class="sidebar__settings" onClick={props.onOpenSettings}>
        {T.SETTINGS}
      </button>
      <footer class="sidebar__footer">
        <strong>{footer[0]}</strong>
        <span>{footer[1]}</span>
      </footer>
      {dialog === "add" && (
        <AddProjectDialog
          actions={actions}
          initialPath={addProjectPrefill(
            activeProject?.folderPath ?? null,
            st.listing.projects.map((p) => p.folderPath),
          )}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === "folders" && SourcesDialog && (
        <SourcesDialog
          ctl={ctl}
          desktop={props.desktop}
          pick={props.pickSessionFolder}
          notify={props.notify}
          onClose={() => setDialog(null)}
        />
      )}
    </nav>
  );
}
