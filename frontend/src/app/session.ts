// The session feature: the controller of the agent's runtimes and the opener
// that picks, opens and saves the current session. Goal states, Builder
// notices and token records leave it as link events. The unsaved-files link
// is made here, for the opener and the catalogue; the files feature provides
// the editor's state to it once it starts.
import { UnsavedFilesLink } from "../catalog-actions/unsavedFiles";
import { SessionController } from "../session/controller";
import { SessionOpener } from "../session/opener";
import type { FeedbackCenter } from "../shell/feedback";
import { readCatalogPreferences } from "../storage/catalog";
import { addModelUsage, readSessionModelPreferences } from "../storage/models";
import type { LinkEvents, OfferedNotice } from "./events";
import type { PageHost } from "./host";

export interface SessionFeature {
  session: SessionController;
  opener: SessionOpener;
  /** The file editor's unsaved edits, as the opener and the catalogue actions ask them. */
  unsavedFiles: UnsavedFilesLink;
}

/** Builds the session controller and its opener. Page thread; once per page. */
export function buildSession(
  host: PageHost,
  links: LinkEvents,
  feedback: FeedbackCenter,
): SessionFeature {
  const { bridge, invoke } = host;
  const unsavedFiles = new UnsavedFilesLink();
  const session = new SessionController({
    invoke,
    subscribe: (handlers) => bridge.subscribeRuntimeEvents(handlers),
    openUrl: (url) => bridge.openUrl(url),
    isPageVisible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
    onTokenRecord: (record) => {
      addModelUsage([record]);
      links.usageRecorded.emit();
    },
    goalLink: {
      onGoalState: (goal, origin) => links.goalState.emit({ goal, origin }),
      onNotice: (text, origin) => {
        const offered: OfferedNotice = { text, origin, taken: false };
        links.notice.emit(offered);
        return offered.taken;
      },
    },
    onGoalStartUnanswered: (text) => feedback.show("warning", text),
  });
  const opener = new SessionOpener(session, {
    invoke,
    storedModel: (sessionId) => readSessionModelPreferences()[sessionId] ?? null,
    extraRoots: () => readCatalogPreferences().extraSessionRoots,
    onActionError: (text) => feedback.failAction(text),
    onWarning: (text) => feedback.show("warning", text),
    unsavedFiles,
  });
  return { session, opener, unsavedFiles };
}
