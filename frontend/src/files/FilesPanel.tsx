// "Arquivos do projeto": the heading, the tree drawn through the virtual
// list with its divider and context menu, the tabs, the toolbar, the
// preview or editor, and the guard, rename and delete dialogs.
import type { ComponentChildren } from "preact";
import { useMemo, useRef, useState } from "preact/hooks";
import { PROJECT_TREE_MIN } from "../storage/layout";
import { Modal, MODAL_CLOSE_LABEL } from "../ui/Modal";
import { Popover } from "../ui/Popover";
import { useStore } from "../ui/store";
import { VirtualList } from "../ui/VirtualList";
import { activeTab, isDirty, type FilesController } from "./controller";
import {
  baseName,
  clampDraggedWidth,
  flattenTree,
  isEditableKind,
  kindLabel,
  sizeText,
  steppedWidth,
  type TreeRow,
} from "./model";
import { DiffView, Editor, TabPreview } from "./Preview";
import type { ProjectFileEntry } from "./records";
import * as T from "./texts";
import "./files.css";

const ROW_HEIGHT = 26;
const INDENT_PX = 15;

type Row = TreeRow | { loadingUnder: string; depth: number };
type Menu = { entry: ProjectFileEntry; x: number; y: number };
type EntryDialog = { kind: "rename" | "delete"; entry: ProjectFileEntry };

export interface FilesPanelProps {
  controller: FilesController;
  desktop: boolean;
  width: number;
  onWidth: (px: number) => void;
  renderPdf: (base64: string) => ComponentChildren;
}

export function FilesPanel(props: FilesPanelProps) {
  const c = props.controller;
  const s = useStore(c.state);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [dialog, setDialog] = useState<EntryDialog | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => {
    const out: Row[] = [];
    for (const r of flattenTree(s.listings, s.expanded, s.loadingFolder)) {
      out.push(r);
      if (r.loading) out.push({ loadingUnder: r.entry.relative_path, depth: r.depth + 1 });
    }
    return out;
  }, [s.listings, s.expanded, s.loadingFolder]);
  const tab = activeTab(s);
  const dirty = isDirty(s);

  const startDrag = (e: PointerEvent) => {
    const target = e.currentTarget as HTMLElement;
    target.setPointerCapture?.(e.pointerId);
    const left = body.current?.getBoundingClientRect().left ?? 0;
    const panel = body.current?.clientWidth ?? 0;
    const move = (m: PointerEvent) => props.onWidth(clampDraggedWidth(m.clientX - left, panel));
    const up = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", up);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", up);
  };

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
      e.relative_path === s.active ? "files-tree__row--active" : "",
      e.relative_path === s.highlighted ? "files-tree__row--highlighted" : "",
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
          setMenu({ entry: e, x: ev.clientX, y: ev.clientY });
        }}
      >
        <span class="files-tree__mark">{folder ? (row.expanded ? "▾" : "▸") : ""}</span>
        <span class="files-tree__name">{e.name}</span>
        {!folder && typeof e.size === "number" && (
          <span class="files-tree__size">{sizeText(e.size)}</span>
        )}
      </button>
    );
  };

  const rootEntries = s.listings.get("");
  let treeBody: ComponentChildren;
  if (s.root === null) treeBody = <p class="files-tree__state">{T.NO_PROJECT}</p>;
  else if (s.rootLoading && !rootEntries)
    treeBody = <p class="files-tree__state">{T.READING_PROJECT}</p>;
  else if (rootEntries && rootEntries.length === 0)
    treeBody = <p class="files-tree__state">{T.EMPTY_FOLDER}</p>;
  else
    treeBody = (
      <VirtualList
        class="files-tree__list"
        rows={rows}
        rowKey={(r) => ("loadingUnder" in r ? `loading:${r.loadingUnder}` : r.entry.relative_path)}
        rowHeight={() => ROW_HEIGHT}
        render={renderRow}
        label={T.VIEW_FILES}
      />
    );

  return (
    <section class="files" aria-label={T.VIEW_FILES}>
      <header class="files__head">
        <span class="files__eyebrow">{T.HEADING}</span>
        <strong>{s.root ? baseName(s.root) || s.root : T.NO_PROJECT_SELECTED}</strong>
        {s.root && <span class="files__folder">{s.root}</span>}
        <div class="files__head-actions">
          <button
            type="button"
            disabled={s.root === null}
            onClick={() => void c.showLocation(null)}
          >
            {T.OPEN_FOLDER}
          </button>
          <button type="button" disabled={s.root === null} onClick={() => void c.refresh()}>
            {T.REFRESH_TREE}
          </button>
        </div>
      </header>
      {(s.treeError || s.notice || s.error) && (
        <div class="files__messages" role="status">
          {s.treeError && <p class="files__error">{s.treeError}</p>}
          {s.notice && <p class="files__notice">{s.notice}</p>}
          {s.error && <p class="files__error">{s.error}</p>}
        </div>
      )}
      <div class="files__body" ref={body}>
        <div class="files-tree" id="files-tree" style={{ width: `${props.width}px` }}>
          {treeBody}
        </div>
        <div
          class="files__divider"
          role="separator"
          aria-orientation="vertical"
          aria-controls="files-tree"
          aria-valuenow={props.width}
          aria-valuemin={PROJECT_TREE_MIN}
          tabIndex={0}
          onPointerDown={startDrag}
          onKeyDown={(e) => {
            if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
            e.preventDefault();
            props.onWidth(steppedWidth(props.width, e.key === "ArrowLeft" ? -1 : 1));
          }}
        />
        <div class="files__main">
          <div class="files-tabs" role="tablist">
            {s.tabs.length === 0 && <span class="files-tabs__empty">{T.NO_TABS}</span>}
            {s.tabs.map((t) => {
              const path = t.preview.relative_path;
              const on = path === s.active;
              return (
                <div key={path} class={on ? "files-tab files-tab--on" : "files-tab"}>
                  <button
                    type="button"
                    role="tab"
                    aria-selected={on}
                    title={path}
                    onClick={() => void c.activateTab(path)}
                  >
                    {t.preview.name}
                    {on && dirty && (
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
                    ×
                  </button>
                </div>
              );
            })}
          </div>
          {tab ? (
            <>
              <div class="files-toolbar">
                <span class="files-toolbar__lang">
                  {tab.preview.language || kindLabel(tab.preview.kind)}
                  {dirty ? T.NOT_SAVED_MARK : ""}
                </span>
                {s.editing ? (
                  <>
                    <button type="button" onClick={() => c.toggleDiff()}>
                      {s.diff ? T.BACK_TO_EDITOR : T.DIFF}
                    </button>
                    <button type="button" onClick={() => c.cancelEditing()}>
                      {T.CANCEL}
                    </button>
                    <button
                      type="button"
                      class="files-toolbar__primary"
                      disabled={!dirty || s.saving}
                      onClick={() => void c.save()}
                    >
                      {s.saving ? T.SAVING : T.SAVE}
                    </button>
                  </>
                ) : (
                  <>
                    <button
                      type="button"
                      onClick={() => void c.openInApplication(tab.preview.relative_path)}
                    >
                      {T.OPEN_IN_APP}
                    </button>
                    <button
                      type="button"
                      onClick={() => void c.showLocation(tab.preview.relative_path)}
                    >
                      {T.SHOW_FILE}
                    </button>
                    <button
                      type="button"
                      onClick={() => void c.showParentFolder(tab.preview.relative_path)}
                    >
                      {T.OPEN_FILE_FOLDER}
                    </button>
                    {isEditableKind(tab.preview.kind) && typeof tab.preview.text === "string" && (
                      <button type="button" onClick={() => c.startEditing()}>
                        {T.EDIT}
                      </button>
                    )}
                  </>
                )}
              </div>
              <div class="files-preview">
                {s.editing && s.diff ? (
                  <DiffView
                    name={tab.preview.name}
                    saved={tab.preview.text ?? ""}
                    edited={s.buffer}
                  />
                ) : s.editing ? (
                  <Editor
                    text={s.buffer}
                    lang={tab.preview.language ?? ""}
                    onInput={(v) => c.setBuffer(v)}
                    onSave={() => void c.save()}
                  />
                ) : (
                  <TabPreview
                    key={tab.preview.relative_path}
                    tab={tab}
                    desktop={props.desktop}
                    renderPdf={props.renderPdf}
                  />
                )}
              </div>
            </>
          ) : (
            <div class="files-empty">
              <strong>{T.EMPTY_TITLE}</strong>
              <p>{T.EMPTY_NOTE}</p>
            </div>
          )}
        </div>
      </div>
      {menu && (
        <Popover
          label={menu.entry.name}
          class="menu"
          onClose={() => setMenu(null)}
          style={{ position: "fixed", left: `${menu.x}px`, top: `${menu.y}px` }}
        >
          <div role="menu">
            {menu.entry.kind !== "directory" && (
              <MenuItem
                label={T.MENU_OPEN}
                run={() => void c.openFile(menu.entry.relative_path)}
                close={() => setMenu(null)}
              />
            )}
            <MenuItem
              label={T.MENU_SHOW}
              run={() => void c.showLocation(menu.entry.relative_path)}
              close={() => setMenu(null)}
            />
            <MenuItem
              label={T.MENU_RENAME}
              run={() => setDialog({ kind: "rename", entry: menu.entry })}
              close={() => setMenu(null)}
            />
            <MenuItem
              label={T.MENU_DELETE}
              run={() => setDialog({ kind: "delete", entry: menu.entry })}
              close={() => setMenu(null)}
            />
          </div>
        </Popover>
      )}
      {dialog && (
        <EntryActionDialog controller={c} dialog={dialog} onClose={() => setDialog(null)} />
      )}
      {s.guard && (
        <Modal
          eyebrow={T.GUARD_EYEBROW}
          title={T.GUARD_TITLE}
          labelId="files-guard-title"
          onCancel={() => c.guardCancel()}
        >
          <p>{T.GUARD_TEXT(s.guard.name)}</p>
          {s.error && <p class="files__error">{s.error}</p>}
          <div class="modal__actions">
            <button type="button" onClick={() => c.guardCancel()}>
              {T.CANCEL}
            </button>
            <button type="button" disabled={s.guard.saving} onClick={() => c.guardDiscard()}>
              {T.DISCARD}
            </button>
            <button
              type="button"
              class="modal__primary"
              disabled={s.guard.saving}
              onClick={() => void c.guardSave()}
            >
              {s.guard.saving ? T.SAVING : T.SAVE_AND_CONTINUE}
            </button>
          </div>
        </Modal>
      )}
    </section>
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

function EntryActionDialog(props: {
  controller: FilesController;
  dialog: EntryDialog;
  onClose: () => void;
}) {
  const { entry, kind } = props.dialog;
  const folder = entry.kind === "directory";
  const [name, setName] = useState(entry.name);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(() =>
    props.controller.refusal(entry.relative_path, kind),
  );
  const run = async () => {
    setBusy(true);
    const failure =
      kind === "rename"
        ? await props.controller.rename(entry.relative_path, name)
        : await props.controller.remove(entry.relative_path, folder);
    setBusy(false);
    if (failure === null) props.onClose();
    else setError(failure);
  };
  const refused = props.controller.refusal(entry.relative_path, kind) !== null;
  return (
    <Modal
      eyebrow={T.ENTRY_EYEBROW}
      title={kind === "rename" ? T.RENAME_TITLE : T.DELETE_TITLE}
      labelId="files-entry-title"
      onCancel={() => !busy && props.onClose()}
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy && !refused) void run();
        }}
      >
        {kind === "rename" ? (
          <label class="files-dialog__field">
            {T.NEW_NAME}
            <input
              value={name}
              maxLength={T.MAX_NAME_CHARS}
              onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
            />
          </label>
        ) : (
          <p>
            {folder ? T.DELETE_FOLDER_TEXT(entry.name) : T.DELETE_FILE_TEXT(entry.name)}
            {T.IRREVERSIBLE}
          </p>
        )}
        {error && (
          <p class="modal__error" role="alert">
            {error}
          </p>
        )}
        <div class="modal__actions">
          <button type="button" disabled={busy} onClick={props.onClose}>
            {T.CANCEL}
          </button>
          <button type="submit" class="modal__primary" disabled={busy || refused}>
            {kind === "rename" ? (busy ? T.RENAMING : T.RENAME) : busy ? T.DELETING : T.DELETE}
          </button>
        </div>
      </form>
    </Modal>
  );
}
