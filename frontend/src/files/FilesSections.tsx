// The sections of "Arquivos do projeto": the heading, the tree, the tabs,
// the toolbar, the entry menu and the unsaved-edits guard. Each draws what
// its props say; the actions go to the files controller.
import { ChevronDown, ChevronRight, X } from "lucide-preact";
import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { Modal, MODAL_CLOSE_LABEL } from "../ui/Modal";
import { Popover } from "../ui/Popover";
import { VirtualList } from "../ui/VirtualList";
import type { FilesController, FileTab, GuardDialog } from "./controller";
import { baseName, isEditableKind, kindLabel, sizeText, type TreeRow } from "./model";
import type { ProjectFileEntry } from "./records";
import * as T from "./texts";

const ROW_HEIGHT = 26;
const INDENT_PX = 15;

export type Row = TreeRow | { loadingUnder: string; depth: number };

export function FilesHeader(props: {
  root: string | null;
  projectName: string | null;
  controller: FilesController;
}) {
  const { root, controller: c } = props;
  return (
    <header class="files__head">
      <span class="files__eyebrow">{T.HEADING}</span>
      <strong>{root ? props.projectName || baseName(root) || root : T.NO_PROJECT_SELECTED}</strong>
      {root && <span class="files__folder">{root}</span>}
      <div class="files__head-actions">
        <button type="button" disabled={root === null} onClick={() => void c.showLocation(null)}>
          {T.OPEN_FOLDER}
        </button>
        <button type="button" disabled={root === null} onClick={() => void c.refresh()}>
          {T.REFRESH_TREE}
        </button>
      </div>
    </header>
  );
}

export interface FilesTreeProps {
  controller: FilesController;
  root: string | null;
  rootLoading: boolean;
  /** The root folder's entries, once read. */
  rootEntries: readonly ProjectFileEntry[] | undefined;
  rows: readonly Row[];
  active: string | null;
  highlighted: string | null;
  onContextMenu: (entry: ProjectFileEntry, x: number, y: number) => void;
}

/** The tree's state line, or its rows through the virtual list. */
export function FilesTree(props: FilesTreeProps) {
  const { controller: c, rootEntries } = props;
  if (props.root === null) return <p class="files-tree__state">{T.NO_PROJECT}</p>;
  if (props.rootLoading && !rootEntries)
    return <p class="files-tree__state">{T.READING_PROJECT}</p>;
  if (rootEntries && rootEntries.length === 0)
    return <p class="files-tree__state">{T.EMPTY_FOLDER}</p>;
  const renderRow = (row: Row) => {
    if ("loadingUnder" in row) {
      return (
        <div class="files-tree__loading" style={{ paddingLeft: `${row.depth * INDENT_PX + 8}px` }}>
          {T.LOADING}
        </div>
      );
    }
    const e = row.entry;
    const folder = e.kind === "directory";
    const cls = [
      "files-tree__row",
      e.relative_path === props.active ? "files-tree__row--active" : "",
      e.relative_path === props.highlighted ? "files-tree__row--highlighted" : "",
    ];
    return (
      <button
        type="button"
        class={cls.join(" ")}
        style={{ paddingLeft: `${row.depth * INDENT_PX + 8}px` }}
        aria-expanded={folder ? row.expanded : undefined}
        title={e.relative_path}
        onClick={() =>
          void (folder ? c.toggleFolder(e.relative_path) : c.openFile(e.relative_path))
        }
        onContextMenu={(ev) => {
          ev.preventDefault();
          props.onContextMenu(e, ev.clientX, ev.clientY);
        }}
      >
        <span class="files-tree__mark">
          {folder &&
            (row.expanded ? (
              <ChevronDown size="1em" aria-hidden="true" />
            ) : (
              <ChevronRight size="1em" aria-hidden="true" />
            ))}
        </span>
        <span class="files-tree__name">{e.name}</span>
        {!folder && typeof e.size === "number" && (
          <span class="files-tree__size">{sizeText(e.size)}</span>
        )}
      </button>
    );
  };
  return (
    <VirtualList
      class="files-tree__list"
      rows={props.rows}
      rowKey={(r) => ("loadingUnder" in r ? `loading:${r.loadingUnder}` : r.entry.relative_path)}
      rowHeight={() => ROW_HEIGHT}
      render={renderRow}
      label={T.VIEW_FILES}
    />
  );
}

export function FileTabs(props: {
  controller: FilesController;
  tabs: readonly FileTab[];
  active: string | null;
  /** The active tab holds unsaved edits. */
  dirty: boolean;
}) {
  const { controller: c, active } = props;
  const strip = useRef<HTMLDivElement>(null);
  // The strip scrolls sideways: the active tab is brought into view before the strip is drawn,
  // not a frame later with the tab cut meanwhile.
  useLayoutEffect(() => {
    strip.current
      ?.querySelector(".files-tab--on")
      ?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [active, props.tabs.length]);
  return (
    <div class="files-tabs" role="tablist" ref={strip}>
      {props.tabs.length === 0 && <span class="files-tabs__empty">{T.NO_TABS}</span>}
      {props.tabs.map((t) => {
        const path = t.preview.relative_path;
        const on = path === active;
        return (
          <div key={path} class={on ? "files-tab files-tab--on" : "files-tab"}>
            <button
              type="button"
              role="tab"
              aria-selected={on}
              title={path}
              onClick={() => void c.activateTab(path)}
            >
              <span class="files-tab__name">{t.preview.name}</span>
              {on && props.dirty && (
                <span class="files-tab__dot" title={T.UNSAVED} aria-label={T.UNSAVED}>
                  ●
                </span>
              )}
            </button>
            <button
              type="button"
              class="files-tab__close"
              aria-label={MODAL_CLOSE_LABEL}
              title={MODAL_CLOSE_LABEL}
              onClick={() => void c.closeTab(path)}
            >
              <X size="1em" aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function FileToolbar(props: {
  controller: FilesController;
  tab: FileTab;
  editing: boolean;
  diff: boolean;
  dirty: boolean;
  saving: boolean;
}) {
  const { controller: c, dirty } = props;
  const preview = props.tab.preview;
  // Leaving the editor (Cancelar, Salvar, Ctrl+S) removes the control that
  // had the focus: it comes back to "Editar" instead of the page's body.
  const editButton = useRef<HTMLButtonElement>(null);
  const wasEditing = useRef(props.editing);
  useEffect(() => {
    const left = wasEditing.current && !props.editing;
    wasEditing.current = props.editing;
    const now = document.activeElement;
    const lost = now === null || now === document.body || !now.isConnected;
    if (left && lost) editButton.current?.focus();
  }, [props.editing]);
  return (
    <div class="files-toolbar">
      <span class="files-toolbar__lang">
        {preview.language || kindLabel(preview.kind)}
        {dirty ? T.NOT_SAVED_MARK : ""}
      </span>
      {/* Keyed, so no button of one set is reused for the other with the focus still on it. */}
      {props.editing ? (
        <Fragment key="editing">
          <button type="button" onClick={() => c.toggleDiff()}>
            {props.diff ? T.BACK_TO_EDITOR : T.DIFF}
          </button>
          <button type="button" onClick={() => c.cancelEditing()}>
            {T.CANCEL}
          </button>
          <button
            type="button"
            class="files-toolbar__primary"
            disabled={!dirty || props.saving}
            onClick={() => void c.save()}
          >
            {props.saving ? T.SAVING : T.SAVE}
          </button>
        </Fragment>
      ) : (
        <Fragment key="viewing">
          <button type="button" onClick={() => void c.openInApplication(preview.relative_path)}>
            {T.OPEN_IN_APP}
          </button>
          <button type="button" onClick={() => void c.showLocation(preview.relative_path)}>
            {T.SHOW_FILE}
          </button>
          <button type="button" onClick={() => void c.showParentFolder(preview.relative_path)}>
            {T.OPEN_FILE_FOLDER}
          </button>
          {isEditableKind(preview.kind) && typeof preview.text === "string" && (
            <button type="button" ref={editButton} onClick={() => c.startEditing()}>
              {T.EDIT}
            </button>
          )}
        </Fragment>
      )}
    </div>
  );
}

/** The tree's context menu for one entry. */
export function EntryMenu(props: {
  controller: FilesController;
  entry: ProjectFileEntry;
  x: number;
  y: number;
  onEntryDialog: (kind: "rename" | "delete") => void;
  onClose: () => void;
}) {
  const { controller: c, entry, onClose } = props;
  return (
    <Popover
      label={entry.name}
      class="menu"
      onClose={onClose}
      style={{ position: "fixed", left: `${props.x}px`, top: `${props.y}px` }}
    >
      <div role="menu">
        {entry.kind !== "directory" && (
          <MenuItem
            label={T.MENU_OPEN}
            run={() => void c.openFile(entry.relative_path)}
            close={onClose}
          />
        )}
        <MenuItem
          label={T.MENU_SHOW}
          run={() => void c.showLocation(entry.relative_path)}
          close={onClose}
        />
        <MenuItem label={T.MENU_RENAME} run={() => props.onEntryDialog("rename")} close={onClose} />
        <MenuItem label={T.MENU_DELETE} run={() => props.onEntryDialog("delete")} close={onClose} />
      </div>
    </Popover>
  );
}

function MenuItem(props: { label: string; run: () => void; close: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        props.close();
        props.run();
      }}
    >
      {props.label}
    </button>
  );
}

/** Unsaved edits in the way of another file or action: save, discard or stay. */
export function UnsavedGuard(props: {
  controller: FilesController;
  guard: GuardDialog;
  error: string | null;
}) {
  const { controller: c, guard } = props;
  return (
    <Modal
      eyebrow={T.GUARD_EYEBROW}
      title={T.GUARD_TITLE}
      labelId="files-guard-title"
      onCancel={() => c.guardCancel()}
    >
      <p>{T.GUARD_TEXT(guard.name)}</p>
      {props.error && <p class="files__error">{props.error}</p>}
      <div class="modal__actions">
        <button type="button" onClick={() => c.guardCancel()}>
          {T.CANCEL}
        </button>
        <button type="button" disabled={guard.saving} onClick={() => c.guardDiscard()}>
          {T.DISCARD}
        </button>
        <button
          type="button"
          class="modal__primary"
          disabled={guard.saving}
          onClick={() => void c.guardSave()}
        >
          {guard.saving ? T.SAVING : T.SAVE_AND_CONTINUE}
        </button>
      </div>
    </Modal>
  );
}

/** The files view's place when no tab is open. */
export function NoTabOpen() {
  return (
    <div class="files-empty">
      <strong>{T.EMPTY_TITLE}</strong>
      <p>{T.EMPTY_NOTE}</p>
    </div>
  );
}
