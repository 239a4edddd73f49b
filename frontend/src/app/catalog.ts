// The catalogue feature: the sidebar's listing, the session link over the
// session feature, the catalogue's actions and their dialogs.
import { CatalogActions } from "../catalog-actions/actions";
import { DialogHost } from "../catalog-actions/Dialogs";
import { pickBackupDestination, pickBackupSource, pickProjectFolder } from "../host";
import type { FeedbackCenter } from "../shell/feedback";
import { SidebarController } from "../sidebar/controller";
import { linkSession, type SessionLink } from "../sidebar/sessionLink";
import { pageStore } from "../storage/local";
import type { PageEvents } from "./events";
import type { PageHost } from "./host";
import type { SessionFeature } from "./session";

export interface CatalogFeature {
  sidebar: SidebarController;
  dialogs: DialogHost;
  sessionLink: SessionLink;
  catalogActions: CatalogActions;
}

/** Builds the sidebar and the catalogue's actions over the session feature. Page thread; once. */
export function buildCatalog(
  host: PageHost,
  events: PageEvents,
  { session, opener, unsavedFiles }: SessionFeature,
  feedback: FeedbackCenter,
): CatalogFeature {
  const { bridge, invoke } = host;
  const sidebar = new SidebarController({
    invoke,
    now: host.now,
    ...host.timers,
    store: pageStore(),
    warn: (m) => feedback.show("warning", m),
    failAction: (m) => feedback.failAction(m),
  });
  const dialogs = new DialogHost();
  // The actions tell the link when a copy is being registered (opening another session waits).
  const sessionLink = linkSession(session, opener, () => sidebar.state.get().listing);
  const catalogActions = new CatalogActions({
    invoke,
    isDesktop: host.desktop,
    pickProjectFolder: () => pickProjectFolder(bridge),
    pickBackupDestination: () => pickBackupDestination(bridge),
    pickBackupSource: () => pickBackupSource(bridge),
    dialogs,
    session: sessionLink,
    files: unsavedFiles,
    notify: (kind, message) => feedback.show(kind, message),
    failAction: (m) => feedback.failAction(m),
    beginAction: () => feedback.beginAction(),
    refresh: () => sidebar.refresh(),
    syncAll: () => sidebar.sync(),
    trackImport: (job) => sidebar.trackImport(job),
    extraRoots: () => sidebar.prefs.extraSessionRoots,
    expandProject: (id) => sidebar.expand(id),
    focusComposer: () => events.composerFocus.emit(),
  });
  // The automatic connection waits for the sidebar's first load and any
  // synchronisation or import, and shares its first synchronisation;
  // switching sessions waits for a copy being registered.
  opener.linkSidebar({
    prepareChoice: () => sidebar.prepareConnectChoice(),
    catalogSettled: () => sidebar.whenSettled(),
    isRegisteringCopy: () => catalogActions.copyInFlight,
    onCatalogChanged: () => sidebar.scheduleRefresh(),
  });
  return { sidebar, dialogs, sessionLink, catalogActions };
}
