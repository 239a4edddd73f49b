// "Arquivos do projeto": the heading, the tree with its divider and context
// menu, the tabs, the toolbar, the preview or editor, and the guard, rename
// and delete dialogs. The sections are drawn by `FilesSections.tsx`.
import type { ComponentChildren } from "preact";
import { useMemo, useRef, useState } from "preact/hooks";
import { PROJECT_TREE_MIN } from "../storage/layout";
import { Modal } from "../ui/Modal";
import { useStore } from "../ui/store";
import { activeTab, isDirty, type FilesController } from "./controller";
import {
  EntryMenu,
  FilesHeader,
  FilesTree,
  FileTabs,
  FileToolbar,
  NoTabOpen,
  UnsavedGuard,
  type Row,
} from "./FilesSections";
import { clampDraggedWidth, flattenTree, steppedWidth } from "./model";
import { DiffView, Editor, TabPreview } from "./Preview";
import type { ProjectFileEntry } from "./records";
import * as T from "./texts";
import "./files.css";

type Menu = { entry: ProjectFileEntry; x: number; y: number };
type EntryDialog = { kind: "rename" | "delete"; entry: ProjectFileEntry };

export interface FilesPanelProps {
  controller: FilesController;
  desktop: boolean;
  projectName?: string | null;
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

  return (
    <section class="files" aria-label={T.VIEW_FILES}>
      <FilesHeader root={s.root} projectName={props.projectName ?? null} controller={c} />
      {(s.treeError || s.notice || s.error) && (
        <div class="files__messages" role="status">
          {s.treeError && <p class="files__error">{s.treeError}</p>}
          {s.notice && <p class="files__notice">{s.notice}</p>}
          {s.error && <p class="files__error">{s.error}</p>}
        </div>
      )}
      <div class="files__body" ref={body}>
        <div class="files-tree" id="files-tree" style={{ width: `${props.width}px` }}>
          <FilesTree
            controller={c}
            root={s.root}
            rootLoading={s.rootLoading}
            rootEntries={s.listings.get("")}
            rows={rows}
            active={s.active}
            highlighted={s.highlighted}
            onContextMenu={(entry, x, y) => setMenu({ entry, x, y })}
          />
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
          <FileTabs controller={c} tabs={s.tabs} active={s.active} dirty={dirty} />
          {tab ? (
            <>
              <FileToolbar
                controller={c}
                tab={tab}
                editing={s.editing}
                diff={s.diff}
                dirty={dirty}
                saving={s.saving}
              />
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
            <NoTabOpen />
          )}
        </div>
      </div>
      {menu && (
        <EntryMenu
          controller={c}
          entry={menu.entry}
          x={menu.x}
          y={menu.y}
          onEntryDialog={(kind) => setDialog({ kind, entry: menu.entry })}
          onClose={() => setMenu(null)}
        />
      )}
      {dialog && (
        <EntryActionDialog controller={c} dialog={dialog} onClose={() => setDialog(null)} />
      )}
      {s.guard && <UnsavedGuard controller={c} guard={s.guard} error={s.error} />}
    </section>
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
