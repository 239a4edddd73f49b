// One row of the sidebar's virtual list: section heads, hints, day and
// origin groups, project nodes, session rows and the "more" buttons.
import { Ellipsis } from "lucide-preact";
import {
  ageText,
  originOf,
  sessionTooltip,
  shortenPath,
  type MenuTarget,
  type ProjectRecord,
  type SessionRecord,
} from "./model";
import type { Row, SectionId } from "./rows";
import * as T from "./texts";

export interface RowActions {
  /** The open session and its project. */
  activeProjectId: string | null;
  activeSessionId: string | null;
  isWorking(projectId: string): boolean;
  now: number;
  toggleSection(id: SectionId): void;
  toggleExpanded(projectId: string): void;
  openSession(project: ProjectRecord, session: SessionRecord): void;
  openMenu(e: MouseEvent, target: MenuTarget): void;
  retry(): void;
  setMissingOpen(open: boolean): void;
  setShowAll(showAll: boolean): void;
}

export function ProjectNode({
  project: p,
  expanded,
  on,
}: {
  project: ProjectRecord;
  expanded: boolean;
  on: RowActions;
}) {
  const working = on.isWorking(p.id);
  const missing = p.folderAvailable === false;
  return (
    <div
      class={`project-node${p.id === on.activeProjectId ? " is-active" : ""}`}
      aria-busy={working}
    >
      <button
        type="button"
        class="project-node__main"
        aria-expanded={expanded}
        title={working ? T.WORKING : p.folderPath}
        onClick={() => on.toggleExpanded(p.id)}
      >
        <span class="project-node__name">
          {p.name}
          {p.archivedAt != null && <span class="badge">{T.ARCHIVED_PROJECT}</span>}
          {working && <span class="spinner" aria-label={T.WORKING} />}
        </span>
        <span class="project-node__path">
          {(missing ? T.FOLDER_MISSING_PREFIX : "") + shortenPath(p.folderPath)}
        </span>
      </button>
      <span class="project-node__count">{p.sessions.length}</span>
      <button
        type="button"
        class="icon-button"
        aria-label={T.PROJECT_MENU(p.name)}
        onClick={(e) => on.openMenu(e, { kind: "project", project: p })}
      >
        <Ellipsis size="1em" aria-hidden="true" />
      </button>
    </div>
  );
}

export function SessionRow({
  session: s,
  project: p,
  showProject,
  on,
}: {
  session: SessionRecord;
  project: ProjectRecord;
  showProject: boolean;
  on: RowActions;
}) {
  const active = s.id === on.activeSessionId;
  const origin = originOf(s);
  return (
    <div class={`session-row${active ? " is-active" : ""}`}>
      <button
        type="button"
        class="session-row__main"
        title={sessionTooltip(s, p.folderPath)}
        aria-current={active}
        onClick={() => on.openSession(p, s)}
      >
        <span class="session-row__title">
          {s.title}
          {s.archivedAt != null && <span class="badge">{T.ARCHIVED_SESSION}</span>}
        </span>
        <span class="session-row__meta">
          {(active ? T.CURRENT : "") +
            (showProject && p.name ? `${p.name} · ` : "") +
            T.ORIGIN_ROW_LABELS[origin] +
            " · " +
            ageText(s.updatedAt, on.now)}
        </span>
      </button>
      <button
        type="button"
        class="icon-button"
        aria-label={T.SESSION_MENU(s.title)}
        onClick={(e) => on.openMenu(e, { kind: "session", session: s, project: p })}
      >
        <Ellipsis size="1em" aria-hidden="true" />
      </button>
    </div>
  );
}

export function RowView({ row, on }: { row: Row; on: RowActions }) {
  switch (row.kind) {
    case "section":
      return (
        <button
          type="button"
          class="section-head"
          aria-expanded={row.open}
          onClick={() => on.toggleSection(row.id)}
        >
          <span>{row.title}</span>
          {row.count !== null && <span class="section-head__count">{row.count}</span>}
        </button>
      );
    case "hint":
      return row.pinHint ? (
        <p class="row-hint">
          {T.PINNED_HINT_BEFORE}
          <Ellipsis size="1em" aria-hidden="true" />
          {T.PINNED_HINT_AFTER}
        </p>
      ) : (
        <p class="row-hint">{row.text}</p>
      );
    case "empty":
      return (
        <div class="row-empty">
          <strong>{row.title}</strong>
          <span>{row.hint}</span>
          {row.retry && (
            <button type="button" onClick={() => on.retry()}>
              {T.RETRY}
            </button>
          )}
        </div>
      );
    case "day":
      return (
        <p class="row-day">
          {row.label}
          {row.count && <span> · {row.count}</span>}
        </p>
      );
    case "origin":
      return (
        <p class="row-origin">
          {row.heading} <span>{row.count}</span>
        </p>
      );
    case "project":
      return <ProjectNode project={row.project} expanded={row.expanded} on={on} />;
    case "block":
      return (
        <div class="project-block">
          <strong>{row.project.name}</strong>
          <span class="project-block__path">{row.project.folderPath}</span>
          {row.project.folderAvailable === false && <span class="badge">{T.FOLDER_MISSING}</span>}
        </div>
      );
    case "session":
      return (
        <SessionRow
          session={row.session}
          project={row.project}
          showProject={row.showProject}
          on={on}
        />
      );
    case "missing":
      return (
        <button
          type="button"
          class="missing-head"
          aria-expanded={row.open}
          onClick={() => on.setMissingOpen(!row.open)}
        >
          <span>{T.UNAVAILABLE_FOLDERS}</span>
          <span>{T.UNAVAILABLE_COUNTS(row.folders, row.sessions)}</span>
        </button>
      );
    case "more":
      return (
        <button type="button" class="row-more" onClick={() => on.setShowAll(row.expand)}>
          {row.text}
        </button>
      );
  }
}
