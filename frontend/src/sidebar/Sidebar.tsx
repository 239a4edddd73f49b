// The project and session sidebar: heading and buttons, search, filters and
// orders, the three sections as one virtual list, menus and the footer.
import { useEffect, useMemo, useState } from "preact/hooks";
import type { CatalogActions } from "../catalog-actions/actions";
import { AddProjectDialog } from "../catalog-actions/AddProjectDialog";
import type { CatalogPreferences } from "../storage/catalog";
import { useStore } from "../ui/store";
import type { SidebarController } from "./controller";
import {
  activeFilterCount,
  clearFilters,
  isTitleSort,
  type ProjectRecord,
  type SessionRecord,
} from "./model";
import { RowView, type MenuTarget, type RowActions } from "./RowView";
import { buildRows, rowHeight, sectionOpen, shownListing, type Row, type SectionId } from "./rows";
import type { SessionLink } from "./sessionLink";
import * as T from "./texts";
import { Popover } from "../ui/Popover";
import { VirtualList } from "../ui/VirtualList";
import "./sidebar.css";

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

type Menu = MenuTarget & { x: number; y: number };

function Select<K extends string>(props: {
  label: string;
  value: K;
  options: [K, string][];
  onChange: (v: K) => void;
  disabled?: boolean;
}) {
  return (
    <label class="popover__field">
      {props.label}
      <select
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange((e.currentTarget as HTMLSelectElement).value as K)}
      >
        {props.options.map(([k, l]) => (
          <option value={k}>{l}</option>
        ))}
      </select>
    </label>
  );
}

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
          ×
        </button>
      )}
    </div>
  );
}

export function Sidebar(props: SidebarProps) {
  const { ctl, actions, link } = props;
  const st = useStore(ctl.state);
  const sel = useStore(link.selection);
  const now = (props.now ?? Date.now)();
  const [showAll, setShowAll] = useState(false);
  const [missingOpen, setMissingOpen] = useState(false);
  const [toggledInSearch, setToggledInSearch] = useState<Set<SectionId>>(new Set());
  const [popover, setPopover] = useState<"filters" | "order" | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [dialog, setDialog] = useState<"add" | "folders" | null>(null);
  const SourcesDialog = useSourcesDialog(dialog === "folders");
  const prefs = st.prefs;
  const searching = st.search.trim() !== "";

  useEffect(() => {
    ctl.scheduleRefresh();
    return () => ctl.dispose();
  }, [ctl]);
  useEffect(() => {
    if (!searching) setToggledInSearch(new Set());
  }, [searching]);
  // Opening a session expands its project.
  useEffect(() => {
    if (sel.projectId) ctl.expand(sel.projectId);
  }, [sel.projectId]);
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
        activeProjectId: sel.projectId,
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
      sel.projectId,
    ],
  );
  const shown = shownListing(st.listing, prefs);
  const filters = activeFilterCount(prefs);
  const activeProject = st.listing.projects.find((p) => p.id === sel.projectId) ?? null;
  // When the active project is the newest one, the list goes back to its top.
  const newest = st.listing.projects.reduce<ProjectRecord | null>(
    (a, p) => (!a || (p.createdAt ?? 0) > (a.createdAt ?? 0) ? p : a),
    null,
  );
  const scrollKey =
    activeProject && newest && activeProject.id === newest.id ? activeProject.id : null;

  const toggleSection = (id: SectionId) => {
    const open = sectionOpen({ sections: st.sections, search: st.search, toggledInSearch }, id);
    if (searching && id !== "pinned") setToggledInSearch((t) => new Set(t).add(id));
    ctl.setSections({ ...st.sections, [id]: !open });
  };
  const openSession = (p: ProjectRecord, s: SessionRecord) => {
    ctl.expand(p.id);
    link
      .openSession(p.id, s.id)
      .catch((e: unknown) => props.failAction(e instanceof Error ? e.message : String(e)));
  };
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

  const chips: [string, Partial<CatalogPreferences>][] = [];
  if (prefs.scope !== "all")
    chips.push([prefs.scope === "projects" ? T.PROJECTS : T.SESSIONS, { scope: "all" }]);
  if (prefs.originFilter !== "all")
    chips.push([T.label(T.ORIGIN_FILTER_LABELS, prefs.originFilter), { originFilter: "all" }]);
  if (prefs.dateRange !== "all")
    chips.push([T.label(T.DATE_RANGE_LABELS, prefs.dateRange), { dateRange: "all" }]);
  if (prefs.includeArchived) chips.push([T.CHIP_ARCHIVED, { includeArchived: false }]);

  const menuItems = (
    m: Menu,
  ): { label: string; run: () => void; disabled?: boolean; hint?: string }[] => {
    if (m.kind === "project") {
      const p = m.project;
      const locked = p.id === sel.projectId && link.goalStatus() === "active";
      return [
        {
          label: ctl.prefs.pinnedProjectIds.includes(p.id) ? T.UNPIN_PROJECT : T.PIN_PROJECT,
          run: () => ctl.togglePin("project", p.id),
        },
        { label: T.IMPORT_SESSIONS, run: () => void actions.importForProject(p.id) },
        { label: T.NEW_SESSION, run: () => void actions.newSession(p.id) },
        {
          label: T.RENAME_PROJECT,
          run: () => void actions.renameProject(p),
          disabled: locked,
          hint: locked ? T.GOAL_HINT_RENAME : undefined,
        },
        {
          label: T.REPOINT_FOLDER,
          run: () => void actions.moveProjectFolder(p),
          disabled: locked,
          hint: locked ? T.GOAL_HINT_FOLDER : undefined,
        },
        {
          label: p.archivedAt != null ? T.RESTORE_PROJECT : T.ARCHIVE_PROJECT,
          run: () => void actions.setProjectArchived(p, p.archivedAt == null),
          disabled: locked,
          hint: locked ? T.GOAL_HINT_ARCHIVE : undefined,
        },
        {
          label: T.REMOVE_FROM_CATALOG,
          run: () => void actions.removeProject(p),
          disabled: locked,
          hint: locked ? T.GOAL_HINT_REMOVE : undefined,
        },
      ];
    }
    const s = m.session;
    const items: { label: string; run: () => void; disabled?: boolean }[] = [
      {
        label: ctl.prefs.pinnedSessionIds.includes(s.id) ? T.UNPIN_SESSION : T.PIN_SESSION,
        run: () => ctl.togglePin("session", s.id),
      },
    ];
    if (s.id === sel.sessionId) {
      const off = !link.isConnected() || actions.copyInFlight;
      items.push({
        label: T.DUPLICATE_SESSION,
        run: () => void actions.copySession("duplicate"),
        disabled: off,
      });
      items.push({
        label: T.FORK_SESSION,
        run: () => void actions.copySession("fork"),
        disabled: off,
      });
    }
    items.push(
      {
        label: s.archivedAt != null ? T.RESTORE_SESSION : T.ARCHIVE_SESSION,
        run: () => void actions.setSessionArchived(s, s.archivedAt == null),
      },
      { label: T.RENAME_SESSION, run: () => void actions.renameSession(s) },
      { label: T.REMOVE_FROM_CATALOG, run: () => void actions.removeSession(s) },
    );
    return items;
  };

  const footer = activeProject
    ? [activeProject.name, activeProject.folderPath]
    : props.agentPath === undefined
      ? [T.DEFAULT_PROJECT_NAME, T.CHECKING_AGENT]
      : [T.DEFAULT_PROJECT_NAME, props.agentPath ?? T.AGENT_NOT_FOUND];

  return (
    <nav class="sidebar" aria-label={T.LIBRARY}>
      <div class="sidebar__top">
        <span class="sidebar__mark">Velmo</span>
        <button
          type="button"
          class="sidebar__new"
          title={activeProject ? T.NEW_SESSION_IN(activeProject.name) : T.PICK_FOLDER_FIRST}
          onClick={() =>
            activeProject
              ? void actions.newSession(activeProject.id)
              : actions.beginAddProject() && setDialog("add")
          }
        >
          {T.NEW_SESSION}
        </button>
      </div>
      <header class="sidebar__head">
        <h2>{T.LIBRARY}</h2>
        <p class="sidebar__counts">
          {st.loading && st.listedAt === null
            ? T.LOADING
            : `${T.projectsCount(shown.projectCount)} · ${T.sessionsCount(shown.sessionCount)}`}
        </p>
      </header>
      <div class="sidebar__buttons">
        <button
          type="button"
          aria-label={T.ADD_PROJECT}
          title={T.ADD_PROJECT}
          onClick={() => actions.beginAddProject() && setDialog("add")}
        >
          +
        </button>
        <button
          type="button"
          aria-label={T.MANAGE_FOLDERS}
          title={T.MANAGE_FOLDERS}
          onClick={() => setDialog("folders")}
        >
          ⚙
        </button>
        <button
          type="button"
          aria-label={T.SYNC_ALL}
          title={T.SYNC_ALL}
          disabled={st.syncing}
          aria-busy={st.syncing}
          class={st.syncing ? "is-spinning" : ""}
          onClick={() => void actions.syncAll()}
        >
          ⟳
        </button>
      </div>
      <SearchField ctl={ctl} />
      <div class="sidebar__tools">
        <button
          type="button"
          class="sidebar__filters"
          aria-expanded={popover === "filters"}
          onClick={() => setPopover(popover === "filters" ? null : "filters")}
        >
          {filters > 0 ? T.FILTERS_ACTIVE(filters) : T.FILTERS_BUTTON}
        </button>
        <button
          type="button"
          class="sidebar__order"
          aria-expanded={popover === "order"}
          onClick={() => setPopover(popover === "order" ? null : "order")}
        >
          {T.ORDER_TITLE}
        </button>
      </div>
      {chips.length > 0 && (
        <div class="sidebar__chips">
          {chips.map(([text, patch]) => (
            <button type="button" class="chip" onClick={() => setPrefs(patch)}>
              {text} ×
            </button>
          ))}
          <button type="button" class="chip" onClick={() => setPrefs(clearFilters(prefs))}>
            {T.CHIP_CLEAR}
          </button>
        </div>
      )}
      {popover === "filters" && (
        <Popover label={T.FILTERS_TITLE} onClose={() => setPopover(null)}>
          <h3>{T.FILTERS_TITLE}</h3>
          <p>{T.FILTERS_DESCRIPTION}</p>
          <Select
            label={T.FILTER_SCOPE}
            value={prefs.scope}
            options={T.SCOPE_LABELS}
            onChange={(scope) => setPrefs({ scope })}
          />
          <Select
            label={T.FILTER_ORIGIN}
            value={prefs.originFilter}
            options={T.ORIGIN_FILTER_LABELS}
            onChange={(originFilter) => setPrefs({ originFilter })}
          />
          <Select
            label={T.FILTER_PERIOD}
            value={prefs.dateRange}
            options={T.DATE_RANGE_LABELS}
            onChange={(dateRange) => setPrefs({ dateRange })}
          />
          {prefs.dateRange !== "all" && (
            <Select
              label={T.FILTER_DATE_FIELD}
              value={prefs.dateField}
              options={T.DATE_FIELD_LABELS}
              onChange={(dateField) => setPrefs({ dateField })}
            />
          )}
          <label class="popover__check">
            <input
              type="checkbox"
              checked={prefs.includeArchived}
              onChange={(e) =>
                setPrefs({ includeArchived: (e.currentTarget as HTMLInputElement).checked })
              }
            />
            {T.FILTER_ARCHIVED}
          </label>
          <div class="popover__actions">
            <button
              type="button"
              disabled={filters === 0}
              onClick={() => setPrefs(clearFilters(prefs))}
            >
              {T.CLEAR_FILTERS}
            </button>
            <button type="button" onClick={() => setPopover(null)}>
              {T.DONE}
            </button>
          </div>
        </Popover>
      )}
      {popover === "order" && (
        <Popover label={T.ORDER_TITLE} onClose={() => setPopover(null)}>
          <h3>{T.ORDER_TITLE}</h3>
          <p class="popover__fixed">
            <strong>{T.ORDER_PROJECTS}</strong> {T.ORDER_PROJECTS_NEWEST}{" "}
            <span>{T.ORDER_PROJECTS_NOTE}</span>
          </p>
          <Select
            label={T.ORDER_SESSIONS_BY}
            value={prefs.sessionSort}
            options={T.SESSION_SORT_LABELS}
            onChange={(sessionSort) => setPrefs({ sessionSort })}
          />
          <Select
            label={T.ORDER_VIEW}
            value={prefs.view}
            options={T.VIEW_LABELS}
            onChange={(view) => setPrefs({ view })}
          />
          <label class="popover__check">
            <input
              type="checkbox"
              checked={prefs.groupRecents}
              disabled={isTitleSort(prefs.sessionSort)}
              onChange={(e) =>
                setPrefs({ groupRecents: (e.currentTarget as HTMLInputElement).checked })
              }
            />
            {T.ORDER_GROUP}
          </label>
          <p>{isTitleSort(prefs.sessionSort) ? T.ORDER_TITLE_NOTE : T.ORDER_NOTE}</p>
          <div class="popover__actions">
            <button type="button" onClick={() => setPopover(null)}>
              {T.DONE}
            </button>
          </div>
        </Popover>
      )}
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
        <Popover
          label={
            menu.kind === "project"
              ? T.PROJECT_MENU(menu.project.name)
              : T.SESSION_MENU(menu.session.title)
          }
          class="menu"
          onClose={() => setMenu(null)}
          style={{ position: "fixed", left: `${menu.x}px`, top: `${menu.y}px` }}
        >
          <div role="menu">
            {menuItems(menu).map((item) => (
              <button
                type="button"
                role="menuitem"
                disabled={item.disabled}
                title={"hint" in item ? item.hint : undefined}
                onClick={() => {
                  setMenu(null);
                  item.run();
                }}
              >
                {item.label}
              </button>
            ))}
          </div>
        </Popover>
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
          initialPath={activeProject?.folderPath ?? ""}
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
