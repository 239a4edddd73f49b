// The sidebar's view of the session controller and opener: the selection,
// and the operations the catalogue actions need, over the live objects.
import type { SidebarSessionActions } from "../catalog-actions/actions";
import { COPY_IN_FLIGHT } from "../catalog-actions/texts";
import type { SessionController } from "../session/controller";
import type { SessionOpener } from "../session/opener";
import { isConnected } from "../session/state";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import type { CatalogListing } from "./model";

export interface Selection {
  projectId: string | null;
  sessionId: string | null;
}

export interface SessionLink extends SidebarSessionActions {
  readonly selection: Store<Selection>;
  /** Whether an agent of one of `projectId`'s sessions is running a turn. */
  isWorking(projectId: string): boolean;
  /** The runtimes in a turn, for redrawing the busy marks. */
  readonly working: ReadonlyStore<ReadonlySet<number>>;
}

const NOT_FOUND = "Sessão não encontrada.";

/**
 * Links the sidebar to the page's controller and opener. `listing` gives the
 * sidebar's last listing (records to open); `copying` tells whether a copy
 * is being registered (opening another session is refused meanwhile), by
 * default what the catalogue actions last told through `setCopyInFlight`.
 */
export function linkSession(
  controller: SessionController,
  opener: SessionOpener,
  listing: () => CatalogListing,
  copying?: () => boolean,
): SessionLink {
  let copyInFlight = false;
  const isCopying = copying ?? (() => copyInFlight);
  const selection = createStore<Selection>({ projectId: null, sessionId: null });
  opener.current.subscribe((cur) => {
    if (cur) selection.set({ projectId: cur.projectId, sessionId: cur.sessionId });
  });
  const find = (sessionId: string) => {
    for (const p of listing().projects) {
      const s = p.sessions.find((x) => x.id === sessionId);
      if (s) return { p, s };
    }
    return null;
  };
  return {
    selection,
    get working() {
      return controller.pool.working;
    },
    isWorking(projectId) {
      if (selection.get().projectId === projectId && controller.snapshot.status === "executando")
        return true;
      // Goals keep runtimes of other sessions in their turns.
      for (const generation of controller.pool.working.get()) {
        const sessionId = controller.pool.sessionOf(generation);
        if (sessionId !== null && find(sessionId)?.p.id === projectId) return true;
      }
      return false;
    },
    activeProjectId: () => selection.get().projectId,
    activeSession() {
      const { sessionId, projectId } = selection.get();
      if (!sessionId || !projectId) return null;
      const found = find(sessionId);
      return { id: sessionId, projectId, title: found?.s.title ?? "" };
    },
    // The runtime that answers must be the selected session's: right after a
    // row is chosen the previous session's runtime still reads as ready, and
    // a copy made then would take that session's agent file.
    isConnected: () =>
      isConnected(controller.snapshot.status) &&
      opener.current.get()?.sessionId === selection.get().sessionId,
    goalStatus: () => controller.snapshot.goalState?.status ?? null,
    messages: () => [...controller.snapshot.messages],
    async openSession(projectId, sessionId) {
      if (isCopying()) throw new Error(COPY_IN_FLIGHT);
      const found = find(sessionId);
      if (!found || found.p.id !== projectId) throw new Error(NOT_FOUND);
      selection.set({ projectId, sessionId });
      await opener.openSession(found.s, found.p);
    },
    saveActiveMessages: () => opener.flushSave(),
    disconnect: () => controller.disconnect(),
    openNextIn: (projectId) => opener.openNextIn(projectId),
    clearConversation: () => controller.clearConversation(),
    setActive(projectId, sessionId) {
      selection.set({ projectId, sessionId });
      if (sessionId === null || projectId === null) {
        opener.current.set(null);
        return;
      }
      // After a copy the controller runs the copy: the opener must count it
      // as the current session, or the copy's conversation would be saved
      // over the source's.
      const project = listing().projects.find((p) => p.id === projectId);
      if (project && opener.current.get()?.sessionId !== sessionId)
        opener.current.set({ sessionId, projectId, cwd: project.folderPath });
    },
    async forkAgentSession(entryId) {
      // While the copy's runtime starts and until the copy is registered,
      // the controller shows the copy: no catalogue row may take its agent
      // file or its conversation, so nothing counts as current meanwhile
      // (the source's conversation was saved before).
      opener.current.set(null);
      const file = await controller.forkSession(entryId);
      const id = controller.snapshot.session?.sessionId;
      return { ruvoSessionId: typeof id === "string" ? id : null, ruvoSessionFile: file };
    },
    async reconnectSource(source, messages) {
      const found = find(source.id);
      if (!found) throw new Error(NOT_FOUND);
      await controller.connect({
        cwd: found.p.folderPath,
        resumeSessionFile: found.s.ruvoSessionFile ?? null,
        initialMessages: messages as never,
        sessionId: source.id,
      });
      // The source is current again only once its own runtime runs.
      opener.current.set({ sessionId: source.id, projectId: found.p.id, cwd: found.p.folderPath });
    },
    setCopyInFlight: (flag) => {
      copyInFlight = flag;
    },
  };
}
