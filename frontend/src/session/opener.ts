// Opening a catalogue session around the controller: the stored
// conversation, the pooled runtime or a new one, the session's model, the
// fall-back to the previous session, the automatic connection at start, and
// what goes back into the catalogue (the conversation and the agent identity).
import type { ProjectRecord, SessionRecord } from "../catalog/records";
import {
  createSession,
  ensureDefaultProject,
  listCatalog,
  loadSessionMessages,
  markSessionOpened,
  saveSessionRuntime,
  syncAllRuvoSessions,
} from "../contract/commands.gen";
import type { UnsavedFiles } from "../catalog-actions/actions";
import type { AgentMessage } from "../messages/types";
import type { Invoke } from "../rpc";
import { SaveQueue, commandSaver } from "../save";
import { rpcTexts } from "../rpc";
import { isObject } from "../rpc/types";
import { createStore, type Store } from "../ui/store";
import { SupersededError, type SessionController } from "./controller";
import * as T from "./texts";
import { toError } from "../host/errors";

/** The part of a catalogue session the opener reads: any SessionRecord is one. */
export type CatalogSession = Pick<
  SessionRecord,
  | "id"
  | "projectId"
  | "title"
  | "ruvoSessionId"
  | "ruvoSessionFile"
  | "createdAt"
  | "updatedAt"
  | "lastOpenedAt"
  | "archivedAt"
>;

/** A catalogue project as the opener reads it: any ProjectRecord is one. */
export type CatalogProject = Omit<ProjectRecord, "sessions"> & { sessions: CatalogSession[] };

export interface CurrentSession {
  sessionId: string;
  projectId: string;
  cwd: string;
}

export type AutoPhase = "waiting" | "connecting" | null;

export interface OpenerDeps {
  invoke: Invoke;
  /** The model stored for a catalogue session, if any. */
  storedModel?: (sessionId: string) => { provider: string; id: string } | null;
  /** Extra folders the agent's own sessions are looked for in. */
  extraRoots?: () => string[];
  /**
   * The sidebar's preparation before the automatic choice (its filters back
   * to defaults, its first synchronisation); rejects while a synchronisation
   * runs. Without it the opener synchronises by itself once per start.
   */
  prepareChoice?: () => Promise<void>;
  /**
   * Resolves once the first catalogue load (with its first synchronisation)
   * has ended and no synchronisation or import runs. Without it nothing is
   * waited for.
   */
  catalogSettled?: () => Promise<void>;
  /** A copy or fork is being registered: switching is refused meanwhile. */
  isRegisteringCopy?: () => boolean;
  /** The files panel's unsaved edits: a session of another folder is refused while a file has them. */
  unsavedFiles?: UnsavedFiles;
  /** Told after the catalogue changed (a session was created or its identity saved). */
  onCatalogChanged?: () => void;
  /** An action failure for the shell's persistent banner. */
  onActionError?: (text: string) => void;
  /** A non-fatal warning (model restore). */
  onWarning?: (text: string) => void;
}

const collator = new Intl.Collator("pt-BR", { sensitivity: "base" });

export class SessionOpener {
  readonly current: Store<CurrentSession | null> = createStore<CurrentSession | null>(null);
  /** Where the automatic connection is: waiting for the catalogue, connecting, or not running. */
  readonly autoPhase: Store<AutoPhase> = createStore<AutoPhase>(null);
  private autoRun: Promise<void> | null = null;
  private openCounter = 0;
  /** The openings this page made for its callers (the user), not for its automatic connection. */
  private userOpenings = 0;
  private synced = false;
  private identity = "";
  private lastMessages: readonly AgentMessage[] | null = null;
  private readonly unfollow: () => void;
  private readonly saveErrors = new Map<string, Error>();
  /** The conversation save queue; the page flushes it when hidden. */
  readonly saves: SaveQueue;

  constructor(
    private readonly controller: SessionController,
    private readonly deps: OpenerDeps,
  ) {
    const save = commandSaver(deps.invoke);
    this.saves = new SaveQueue(
      async (sessionId, messages) => {
        await save(sessionId, messages);
        this.saveErrors.delete(sessionId);
        // The session's time moved: the sidebar's ages follow it.
        this.deps.onCatalogChanged?.();
      },
      undefined,
      (sessionId, err) => {
        const error = toError(err);
        this.saveErrors.set(sessionId, error);
        deps.onActionError?.(error.message);
      },
    );
    this.unfollow = controller.state.subscribe((s) => {
      const cur = this.current.get();
      // Only a new list is queued (the queue skips the one just loaded); the
      // list seen with no session current is remembered too, so it is never
      // taken for the next session's conversation.
      const changed = s.messages !== this.lastMessages;
      this.lastMessages = s.messages;
      if (!cur) return;
      if (changed) this.saves.queue(cur.sessionId, s.messages);
      this.saveIdentity(cur.sessionId);
    });
  }

  /** Stops following the session and every save wait; unsaved lists are dropped. For tests and teardown. */
  dispose(): void {
    this.unfollow();
    this.saves.dispose();
  }

  /** Wiring from the sidebar, which is built after the opener. Page thread, once at start. */
  linkSidebar(
    hooks: Pick<
      OpenerDeps,
      "prepareChoice" | "catalogSettled" | "isRegisteringCopy" | "onCatalogChanged"
    >,
  ): void {
    Object.assign(this.deps, hooks);
  }

  // ---- saving ------------------------------------------------------------------

  /**
   * Saves the current session's pending conversation now. Rejects with the
   * back end's text when the list is still unsaved afterwards (the queue
   * keeps retrying it).
   */
  async flushSave(): Promise<void> {
    const cur = this.current.get();
    if (!cur) return;
    await this.saves.flush(cur.sessionId);
    const error = this.saveErrors.get(cur.sessionId);
    if (error && this.saves.hasPending(cur.sessionId)) throw error;
  }

  private saveIdentity(sessionId: string): void {
    const session = this.controller.snapshot.session;
    if (!session) return;
    const ruvoSessionId = typeof session.sessionId === "string" ? session.sessionId : null;
    const ruvoSessionFile = typeof session.sessionFile === "string" ? session.sessionFile : null;
    const title = typeof session.sessionName === "string" ? session.sessionName : null;
    if (!ruvoSessionId && !ruvoSessionFile && !title) return;
    const key = JSON.stringify([sessionId, ruvoSessionId, ruvoSessionFile, title]);
    if (key === this.identity) return;
    this.identity = key;
    saveSessionRuntime(this.deps.invoke, {
      request: { sessionId, ruvoSessionId, ruvoSessionFile, title },
    })
      .then(() => this.deps.onCatalogChanged?.())
      .catch((err) => this.deps.onActionError?.(toError(err).message));
  }

  // ---- opening -------------------------------------------------------------------

  /**
   * Opens `session` of `project`: the stored conversation, then the pooled
   * runtime or a new one (`fresh` stops the pooled one first), then the
   * stored model. On failure the previous session comes back and the
   * rejection carries the combined text. A superseded opening resolves
   * without touching the view.
   */
  openSession(
    session: CatalogSession,
    project: CatalogProject,
    options: { fresh?: boolean } = {},
  ): Promise<void> {
    return this.open(session, project, options, true);
  }

  private async open(
    session: CatalogSession,
    project: CatalogProject,
    options: { fresh?: boolean },
    byUser: boolean,
  ): Promise<void> {
    if (this.deps.isRegisteringCopy?.()) throw new Error(T.OPEN_COPY_PENDING);
    // Refused before anything changes, with the way forward: the project menu re-points the folder.
    if (project.folderAvailable === false) throw new Error(T.OPEN_FOLDER_MISSING);
    const previous = this.current.get();
    const unsaved = this.deps.unsavedFiles?.unsavedFileName() ?? null;
    if (unsaved !== null && previous?.cwd !== project.folderPath) {
      this.deps.unsavedFiles?.showFileView();
      throw new Error(T.OPEN_UNSAVED_FILE(unsaved));
    }
    const status = this.controller.snapshot.status;
    if (
      !options.fresh &&
      previous?.sessionId === session.id &&
      previous.cwd === project.folderPath &&
      (status === "pronto" || status === "executando")
    ) {
      return;
    }
    const token = ++this.openCounter;
    if (byUser) this.userOpenings += 1;
    if (previous) await this.saves.flush(previous.sessionId);
    try {
      await this.attach(
        session.id,
        project.id,
        project.folderPath,
        session.ruvoSessionFile ?? null,
        options.fresh === true,
        token,
      );
    } catch (err) {
      if (err instanceof SupersededError || token !== this.openCounter) return;
      const first = toError(err).message;
      if (!previous || previous.sessionId === session.id) {
        this.controller.showFailure(first);
        throw toError(err);
      }
      let text: string;
      try {
        await this.attach(previous.sessionId, previous.projectId, previous.cwd, null, false, token);
        text = first + T.OPEN_PREVIOUS_RESTORED;
      } catch (second) {
        text = first + T.OPEN_PREVIOUS_FAILED + toError(second).message;
      }
      this.controller.showStatusDetail(text);
      throw new Error(text, { cause: err });
    }
  }

  private async attach(
    sessionId: string,
    projectId: string,
    cwd: string,
    resumeSessionFile: string | null,
    fresh: boolean,
    token: number,
  ): Promise<void> {
    const loaded = await loadSessionMessages(this.deps.invoke, { sessionId });
    await markSessionOpened(this.deps.invoke, { request: { sessionId } });
    if (token !== this.openCounter) throw new SupersededError();
    const initialMessages = (Array.isArray(loaded) ? loaded : []) as AgentMessage[];
    const req = { cwd, resumeSessionFile, initialMessages, sessionId };
    this.saves.noteLoaded(sessionId, initialMessages);
    this.current.set({ sessionId, projectId, cwd });
    this.identity = "";
    const pooled = this.controller.pool.get(sessionId);
    if (pooled && fresh) {
      this.controller.pool.drop(sessionId);
      await this.controller.rpc.stopRuntime(pooled.generation).catch(() => {});
    }
    const entry = fresh ? undefined : pooled;
    let read = false;
    if (entry) {
      try {
        await this.controller.activateRuntime(entry.generation, req, entry.ready);
        await this.controller.hydrateCurrentSession();
        read = true;
      } catch (err) {
        if (err instanceof SupersededError || token !== this.openCounter)
          throw new SupersededError();
        if (!runtimeGone(toError(err).message) && this.controller.pool.get(sessionId)) throw err;
        this.controller.pool.drop(sessionId);
      }
    }
    if (!read) {
      await this.controller.connect(req);
      if (token !== this.openCounter) throw new SupersededError();
      await this.controller.hydrateCurrentSession();
    }
    if (token !== this.openCounter) throw new SupersededError();
    const model = this.deps.storedModel?.(sessionId);
    if (model) {
      try {
        await this.controller.changeModel(model.provider, model.id);
      } catch (err) {
        this.deps.onWarning?.(T.OPEN_MODEL_RESTORE_FAILED + toError(err).message);
      }
    }
  }

  // ---- automatic connection ----------------------------------------------------------

  /** The catalogue's projects with their sessions; rejects with the back end's text. */
  /**
   * Opens the most recently opened live session of `projectId` (after the
   * current one was deleted). Resolves false when the project has none left
   * or is gone; rejects with the opening's failure text.
   */
  async openNextIn(projectId: string): Promise<boolean> {
    const project = (await this.listCatalog()).find((p) => p.id === projectId && usable(p));
    const choice = project ? chooseSession([project], null) : null;
    if (!project || !choice?.session) return false;
    await this.openSession(choice.session, project);
    return true;
  }

  listProjects(): Promise<CatalogProject[]> {
    return this.listCatalog();
  }

  private async listCatalog(): Promise<CatalogProject[]> {
    const listing: unknown = await listCatalog(this.deps.invoke, {
      request: { includeArchived: true },
    });
    return isObject(listing) && Array.isArray(listing.projects)
      ? (listing.projects as CatalogProject[])
      : [];
  }

  /**
   * Waits until the catalogue has settled (first load and synchronisation
   * ended, no import running), then synchronises the agent's sessions once
   * per start, chooses a session as the rules say (creating one, and the
   * default project, when needed) and opens it. A call while one runs joins
   * it. `atStart`: the run the page starts by itself, which gives way when
   * a session became current during the wait. Rejects with the failure text.
   */
  autoConnect(atStart = false): Promise<void> {
    this.autoRun ??= this.runAutoConnect(atStart).finally(() => {
      this.autoRun = null;
      this.autoPhase.set(null);
    });
    return this.autoRun;
  }

  private async runAutoConnect(atStart: boolean): Promise<void> {
    // A session the user chose to open, before the start's run began or during it, may still be
    // loading (no session current yet): the start gives way to it as well, at each step, or it
    // would take the user's choice back.
    const userChose = () => atStart && (this.current.get() !== null || this.userOpenings !== 0);
    this.autoPhase.set("waiting");
    await this.deps.catalogSettled?.();
    if (userChose()) return;
    this.autoPhase.set("connecting");
    if (this.deps.prepareChoice) {
      await this.deps.prepareChoice();
    } else if (!this.synced) {
      try {
        await syncAllRuvoSessions(this.deps.invoke, { extraRoots: this.deps.extraRoots?.() ?? [] });
        this.synced = true;
      } catch (err) {
        const text = toError(err).message;
        if (/em andamento|already running|in progress/i.test(text))
          throw new Error(T.AUTO_SYNC_RUNNING, { cause: err });
        throw toError(err);
      }
    }
    let projects = await this.listCatalog();
    let choice = chooseSession(projects, this.current.get());
    if (!choice) {
      if (!projects.some(usable)) {
        await ensureDefaultProject(this.deps.invoke);
        projects = await this.listCatalog();
        choice = chooseSession(projects, this.current.get());
      }
      if (!choice) throw new Error(T.AUTO_NO_PROJECT);
    }
    if (userChose()) return;
    let session = choice.session;
    if (!session) {
      session = await createSession(this.deps.invoke, {
        request: { projectId: choice.project.id },
      });
      this.deps.onCatalogChanged?.();
      if (userChose()) return;
    }
    await this.open(session, choice.project, {}, false);
  }
}

/** Whether a reading failed because the pooled runtime ended or another one took its place. */
function runtimeGone(text: string): boolean {
  return [
    rpcTexts.TEXT_GATE_ENDED,
    rpcTexts.TEXT_GATE_REPLACED,
    rpcTexts.TEXT_GATE_SWITCHED,
    T.HYDRATE_REPLACED_BEFORE_READY,
    T.HYDRATE_REPLACED_DURING,
  ].some((t) => text.includes(t));
}

const usable = (p: CatalogProject) => p.folderAvailable && !p.archivedAt;

/**
 * The session the automatic connection opens: the current one when still
 * usable; else the most recently opened live session of the current
 * project, or of all usable projects; else a new one (`session` null) in
 * the current project, or in the most recently opened usable project.
 */
export function chooseSession(
  projects: CatalogProject[],
  current: CurrentSession | null,
): { project: CatalogProject; session: CatalogSession | null } | null {
  const live = projects.filter(usable);
  if (current) {
    for (const p of live) {
      const s = p.sessions.find((x) => x.id === current.sessionId && !x.archivedAt);
      if (s) return { project: p, session: s };
    }
  }
  const currentProject = current
    ? live.find(
        (p) => p.id === current.projectId || p.sessions.some((s) => s.id === current.sessionId),
      )
    : undefined;
  const pool = currentProject ? [currentProject] : live;
  const candidates = pool.flatMap((p) =>
    p.sessions.filter((s) => !s.archivedAt).map((s) => ({ project: p, session: s })),
  );
  candidates.sort(
    (a, b) =>
      b.session.lastOpenedAt - a.session.lastOpenedAt ||
      b.session.updatedAt - a.session.updatedAt ||
      collator.compare(a.project.name, b.project.name),
  );
  if (candidates.length) return candidates[0];
  if (currentProject) return { project: currentProject, session: null };
  const byRecent = [...live].sort(
    (a, b) =>
      b.lastOpenedAt - a.lastOpenedAt ||
      b.updatedAt - a.updatedAt ||
      b.createdAt - a.createdAt ||
      collator.compare(a.name, b.name),
  );
  return byRecent.length ? { project: byRecent[0], session: null } : null;
}
