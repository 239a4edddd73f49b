// The actions that change the catalogue from the front end. Each one checks
// the running goal and unsaved file edits first, asks through the themed
// dialogs, runs its commands one after the other, refreshes the listing on
// success and puts a failing command's text in the action banner. Runs on
// the page's single thread.
import * as C from "../contract/commands.gen";
import {
  projectNameFromPath,
  type ProjectRecord,
  type SessionImportSummary,
  type SessionRecord,
} from "../catalog/records";
import { errorText } from "../host/errors";
import * as T from "./texts";

export interface PromptOptions {
  title: string;
  description: string;
  label: string;
  initialValue: string;
  placeholder?: string;
  confirmLabel: string;
}
export interface ConfirmOptions {
  title: string;
  description: string;
  confirmLabel: string;
  danger?: boolean;
}
export interface ActionDialogs {
  /** The raw input, or null when dismissed. */
  prompt(options: PromptOptions): Promise<string | null>;
  /** True only on the confirm button. */
  confirm(options: ConfirmOptions): Promise<boolean>;
}

/** The active session as the copy actions need it. */
export interface ActiveSession {
  id: string;
  projectId: string;
  title: string;
}

/**
 * What the catalogue actions and the sidebar need from the session view.
 * The application wires it to the session controller.
 */
export interface SidebarSessionActions {
  activeProjectId(): string | null;
  activeSession(): ActiveSession | null;
  /** Whether the active session's own runtime is connected. */
  isConnected(): boolean;
  /** The goal's status ("active", "validation-running", …), or null. */
  goalStatus(): string | null;
  /** The conversation in memory, in order. */
  messages(): unknown[];
  /** Opens a session: loads its messages, marks it opened and connects the agent. */
  openSession(projectId: string, sessionId: string): Promise<void>;
  /** Saves the active session's messages now. */
  saveActiveMessages(): Promise<void>;
  disconnect(): Promise<void>;
  /** Opens the project's most recent remaining session; false when it has none. */
  openNextIn(projectId: string): Promise<boolean>;
  /** Empties the conversation on screen (its session is gone). */
  clearConversation(): void;
  /** Sets the selection; null clears it. */
  setActive(projectId: string | null, sessionId: string | null): void;
  /** Forks the agent session (at `entryId` when given): the copy's agent session id and file. */
  forkAgentSession(
    entryId: string | null,
  ): Promise<{ ruvoSessionId: string | null; ruvoSessionFile: string | null }>;
  /** Connects the source session again with its session file and messages after a failed copy. */
  reconnectSource(source: ActiveSession, messages: unknown[]): Promise<void>;
  /** While true, opening another session is refused (the copy is being registered). */
  setCopyInFlight(flag: boolean): void;
}

/** The file editor's unsaved state. */
export interface UnsavedFiles {
  /** The name of the file with unsaved changes, or null. */
  unsavedFileName(): string | null;
  /** Switches the right panel to the file view. */
  showFileView(): void;
}

export interface CatalogActionDeps {
  invoke<R = unknown>(command: string, args?: Record<string, unknown>): Promise<R>;
  isDesktop(): boolean;
  pickProjectFolder(): Promise<string | null>;
  pickBackupDestination(): Promise<string | null>;
  pickBackupSource(): Promise<string | null>;
  dialogs: ActionDialogs;
  session: SidebarSessionActions;
  files: UnsavedFiles;
  notify(kind: "success" | "warning", message: string): void;
  failAction(message: string): void;
  beginAction(): void;
  /** Refreshes the sidebar's listing (never rejects). */
  refresh(): Promise<void>;
  /** The sidebar's synchronisation of every folder, under its busy state. */
  syncAll(): Promise<SessionImportSummary>;
  /** Counts an import of the agent's sessions while it runs (the automatic connection waits for it). */
  trackImport?<R>(job: () => Promise<R>): Promise<R>;
  extraRoots(): string[];
  expandProject(projectId: string): void;
  /** Moves the keyboard focus to the composer. */
  focusComposer?(): void;
}

export const isGoalBusy = (status: string | null) =>
  status === "active" || status === "validation-running";

export class CatalogActions {
  private copying = false;

  constructor(private readonly deps: CatalogActionDeps) {}

  get copyInFlight(): boolean {
    return this.copying;
  }

  private tracked<R>(job: () => Promise<R>): Promise<R> {
    return this.deps.trackImport ? this.deps.trackImport(job) : job();
  }

  private goalBusy(): boolean {
    return isGoalBusy(this.deps.session.goalStatus());
  }

  /** Stops with the banner (and shows the file) when a file has unsaved edits. */
  private unsavedStops(action: string): boolean {
    const name = this.deps.files.unsavedFileName();
    if (name === null) return false;
    this.deps.files.showFileView();
    this.deps.failAction(T.UNSAVED_FILE(name, action));
    return true;
  }

  private refuse(text: string): void {
    this.deps.failAction(text);
  }

  /** Runs `work`; a rejection's text goes to the banner. True when it succeeded. */
  private async run(work: () => Promise<unknown>): Promise<boolean> {
    try {
      await work();
      return true;
    } catch (e) {
      this.deps.failAction(errorText(e));
      return false;
    }
  }

  /** Saves the conversation, disconnects, clears the session (and the project unless `sessionOnly`). */
  private async closeActive(sessionOnly: boolean): Promise<void> {
    const s = this.deps.session;
    await s.saveActiveMessages();
    await s.disconnect();
    s.setActive(sessionOnly ? s.activeProjectId() : null, null);
  }

  /** Whether the add-project dialog may open (no unsaved file). */
  beginAddProject(): boolean {
    this.deps.beginAction();
    return !this.unsavedStops(T.ACTION_OPEN_PROJECT);
  }

  /** "Escolher": the folder picker, or the typed-path prompt outside the desktop window. */
  async choosePath(current: string): Promise<string | null> {
    if (this.deps.isDesktop()) {
      try {
        return await this.deps.pickProjectFolder();
      } catch (e) {
        this.deps.failAction(errorText(e));
        return null;
      }
    }
    return this.deps.dialogs.prompt({ ...T.PICK_PROMPT, initialValue: current });
  }

  /**
   * The dialog's confirmation. Resolves to a text to show in the dialog
   * (blank path, failing command), or null when the dialog may close.
   */
  async submitAddProject(rawPath: string, createFolder: boolean): Promise<string | null> {
    if (this.unsavedStops(T.ACTION_OPEN_PROJECT)) return null;
    const folderPath = rawPath.trim();
    if (folderPath === "") return T.ADD_BLANK;
    let project: ProjectRecord;
    try {
      project = await C.createProject(this.deps.invoke, {
        request: { name: projectNameFromPath(folderPath), folderPath, createFolder },
      });
    } catch (e) {
      return errorText(e);
    }
    let importError: string | null = null;
    try {
      await this.tracked(() =>
        C.importRuvoSessions(this.deps.invoke, {
          projectId: project.id,
          extraRoots: this.deps.extraRoots(),
        }),
      );
    } catch (e) {
      importError = errorText(e);
    }
    const first = project.sessions?.[0] ?? null;
    this.deps.session.setActive(project.id, first?.id ?? null);
    this.deps.expandProject(project.id);
    await this.deps.refresh();
    if (first) await this.run(() => this.deps.session.openSession(project.id, first.id));
    if (importError !== null) this.deps.notify("warning", T.ADD_IMPORT_FAILED(importError));
    return null;
  }

  async newSession(projectId: string): Promise<void> {
    this.deps.beginAction();
    await this.run(async () => {
      const created = await C.createSession(this.deps.invoke, {
        request: { projectId, title: null },
      });
      // A new session is for writing in: the composer takes the focus at
      // once, while the agent still connects.
      this.deps.focusComposer?.();
      await this.deps.refresh();
      this.deps.expandProject(projectId);
      await this.deps.session.openSession(projectId, created.id);
    });
  }

  async importForProject(projectId: string): Promise<void> {
    this.deps.beginAction();
    await this.run(async () => {
      const s = await this.tracked(() =>
        C.importRuvoSessions(this.deps.invoke, { projectId, extraRoots: this.deps.extraRoots() }),
      );
      await this.deps.refresh();
      this.deps.expandProject(projectId);
      this.deps.notify(
        s.skipped || s.malformed ? "warning" : "success",
        T.IMPORT_PROJECT_NOTICE(s),
      );
    });
  }

  async syncAll(): Promise<void> {
    this.deps.beginAction();
    await this.run(async () => {
      const s = await this.deps.syncAll();
      await this.deps.refresh();
      this.deps.notify(s.skipped || s.malformed ? "warning" : "success", T.SYNC_ALL_NOTICE(s));
    });
  }

  /**
   * Duplicates or forks the active session (at `entryId` when given). One
   * at a time: a request while one runs is ignored. On failure the source
   * session is connected again.
   */
  async copySession(kind: "duplicate" | "fork", entryId: string | null = null): Promise<void> {
    if (this.copying) return;
    this.deps.beginAction();
    const s = this.deps.session;
    if (this.goalBusy()) return this.refuse(T.COPY_GOAL_BUSY);
    const source = s.activeSession();
    if (!source || !s.isConnected()) return this.refuse(T.COPY_NOT_CONNECTED);
    this.copying = true;
    s.setCopyInFlight(true);
    const messages = s.messages();
    try {
      await s.saveActiveMessages();
      const forked = await s.forkAgentSession(entryId);
      const copied = await C.cloneSessionRecord(this.deps.invoke, {
        request: {
          sourceSessionId: source.id,
          title: source.title + (kind === "fork" ? T.FORK_SUFFIX : T.DUPLICATE_SUFFIX),
          ruvoSessionId: forked.ruvoSessionId,
          ruvoSessionFile: forked.ruvoSessionFile,
          preserveLineage: kind === "fork",
          messages:
            kind === "fork" && entryId !== null ? messagesThrough(messages, entryId) : messages,
        },
      });
      s.setActive(source.projectId, copied.id);
      await this.deps.refresh();
    } catch (e) {
      const first = errorText(e);
      try {
        await s.reconnectSource(source, messages);
        this.deps.failAction(first);
      } catch (e2) {
        this.deps.failAction(T.COPY_RESTORE_FAILED(first, errorText(e2)));
      }
    } finally {
      this.copying = false;
      s.setCopyInFlight(false);
    }
  }

  private isActiveProject(projectId: string): boolean {
    return this.deps.session.activeProjectId() === projectId;
  }

  async renameProject(project: ProjectRecord): Promise<void> {
    this.deps.beginAction();
    if (this.goalBusy() && this.isActiveProject(project.id))
      return this.refuse(T.GOAL_RENAME_PROJECT);
    const answer = await this.deps.dialogs.prompt({
      ...T.RENAME_PROJECT,
      initialValue: project.name,
    });
    const name = answer?.trim() ?? "";
    if (name === "" || name === project.name) return;
    if (
      await this.run(() =>
        C.renameProject(this.deps.invoke, { request: { projectId: project.id, name } }),
      )
    )
      await this.deps.refresh();
  }

  async moveProjectFolder(project: ProjectRecord): Promise<void> {
    this.deps.beginAction();
    const active = this.isActiveProject(project.id);
    if (active && this.unsavedStops(T.ACTION_MOVE_PROJECT)) return;
    if (this.goalBusy() && active) return this.refuse(T.GOAL_MOVE_PROJECT);
    const answer = await this.deps.dialogs.prompt({
      ...T.MOVE_PROJECT,
      initialValue: project.folderPath,
    });
    const folderPath = answer?.trim() ?? "";
    if (folderPath === "" || folderPath === project.folderPath) return;
    if (
      await this.run(() =>
        C.moveProjectFolder(this.deps.invoke, { request: { projectId: project.id, folderPath } }),
      )
    )
      await this.deps.refresh();
  }

  async setProjectArchived(project: ProjectRecord, archived: boolean): Promise<void> {
    this.deps.beginAction();
    const active = this.isActiveProject(project.id);
    if (active && this.unsavedStops(T.ACTION_ARCHIVE_PROJECT)) return;
    if (this.goalBusy() && active) return this.refuse(T.GOAL_ARCHIVE_PROJECT);
    if (!(await this.deps.dialogs.confirm(T.ARCHIVE_PROJECT(archived, project.name)))) return;
    const ok = await this.run(async () => {
      if (archived && active) await this.closeActive(false);
      await C.setProjectArchived(this.deps.invoke, { projectId: project.id, archived });
    });
    if (ok) await this.deps.refresh();
  }

  async removeProject(project: ProjectRecord): Promise<void> {
    this.deps.beginAction();
    const active = this.isActiveProject(project.id);
    if (active && this.unsavedStops(T.ACTION_REMOVE_PROJECT)) return;
    if (this.goalBusy() && active) return this.refuse(T.GOAL_REMOVE_PROJECT);
    if (!(await this.deps.dialogs.confirm(T.REMOVE_PROJECT(project.name)))) return;
    const ok = await this.run(async () => {
      if (active) await this.closeActive(false);
      await C.deleteProjectRecord(this.deps.invoke, { projectId: project.id });
      if (active) this.deps.session.clearConversation();
    });
    if (ok) await this.deps.refresh();
  }

  private isActiveSession(sessionId: string): boolean {
    return this.deps.session.activeSession()?.id === sessionId;
  }

  async renameSession(session: SessionRecord): Promise<void> {
    this.deps.beginAction();
    const answer = await this.deps.dialogs.prompt({
      ...T.RENAME_SESSION,
      initialValue: session.title,
    });
    const title = answer?.trim() ?? "";
    if (title === "" || title === session.title) return;
    if (
      await this.run(() =>
        C.renameSession(this.deps.invoke, { request: { sessionId: session.id, title } }),
      )
    )
      await this.deps.refresh();
  }

  async setSessionArchived(session: SessionRecord, archived: boolean): Promise<void> {
    this.deps.beginAction();
    const active = this.isActiveSession(session.id);
    if (this.goalBusy() && active) return this.refuse(T.GOAL_ARCHIVE_SESSION);
    if (!(await this.deps.dialogs.confirm(T.ARCHIVE_SESSION(archived, session.title)))) return;
    const ok = await this.run(async () => {
      if (archived && active) await this.closeActive(true);
      await C.setSessionArchived(this.deps.invoke, { sessionId: session.id, archived });
    });
    if (ok) await this.deps.refresh();
  }

  async removeSession(session: SessionRecord): Promise<void> {
    this.deps.beginAction();
    const active = this.isActiveSession(session.id);
    if (this.goalBusy() && active) return this.refuse(T.GOAL_REMOVE_SESSION);
    if (!(await this.deps.dialogs.confirm(T.REMOVE_SESSION(session.title)))) return;
    const ok = await this.run(async () => {
      if (active) await this.closeActive(true);
      await C.deleteSessionRecord(this.deps.invoke, { sessionId: session.id });
    });
    if (ok) await this.deps.refresh();
    if (ok && active) await this.run(() => this.settleAfterRemoval(session.projectId));
  }

  /**
   * The current session was deleted: the window shows the project's next
   * session, or the project with an empty conversation, never the deleted one.
   */
  private async settleAfterRemoval(projectId: string): Promise<void> {
    const s = this.deps.session;
    if (await s.openNextIn(projectId)) return;
    s.clearConversation();
    s.setActive(projectId, null);
  }

  async backup(): Promise<void> {
    this.deps.beginAction();
    let destination: string | null;
    if (this.deps.isDesktop()) {
      try {
        destination = await this.deps.pickBackupDestination();
      } catch (e) {
        return this.refuse(errorText(e));
      }
    } else destination = await this.deps.dialogs.prompt(T.BACKUP_PROMPT);
    if (destination === null || destination.trim() === "") return;
    const target = destination;
    await this.run(async () => {
      const written = await C.backupCatalog(this.deps.invoke, { destination: target });
      this.deps.notify("success", T.BACKUP_SAVED(written));
    });
  }

  async restore(): Promise<void> {
    this.deps.beginAction();
    if (this.goalBusy()) return this.refuse(T.GOAL_RESTORE);
    if (this.unsavedStops(T.ACTION_RESTORE_CATALOG)) return;
    let source: string | null;
    if (this.deps.isDesktop()) {
      try {
        source = await this.deps.pickBackupSource();
      } catch (e) {
        return this.refuse(errorText(e));
      }
    } else source = await this.deps.dialogs.prompt(T.RESTORE_PROMPT);
    if (source === null || source.trim() === "") return;
    if (!(await this.deps.dialogs.confirm(T.RESTORE_CONFIRM))) return;
    const path = source;
    const s = this.deps.session;
    await this.run(async () => {
      await s.saveActiveMessages();
      await s.disconnect();
      const safety = await C.restoreCatalog(this.deps.invoke, { source: path });
      s.setActive(null, null);
      await this.deps.refresh();
      this.deps.notify("success", T.RESTORED(safety));
    });
  }
}

/** The messages up to and including the one of `entryId` (at least the first). */
export function messagesThrough(messages: readonly unknown[], entryId: string): unknown[] {
  const i = messages.findIndex((m) => {
    const r = m as { entryId?: unknown; id?: unknown } | null;
    return r !== null && typeof r === "object" && (r.entryId === entryId || r.id === entryId);
  });
  return messages.slice(0, Math.max(i, 0) + 1);
}
