// The page's one sidebar: its controller, the catalogue actions and the
// themed dialogs, wired to the host bridge, the feedback centre and the
// page's session controller and opener.
import { CatalogActions } from "../catalog-actions/actions";
import { DialogHost, DialogLayer } from "../catalog-actions/Dialogs";
import { unsavedFiles } from "../catalog-actions/unsavedFiles";
import {
  bridge,
  pickBackupDestination,
  pickBackupSource,
  pickProjectFolder,
  pickSessionFolder,
} from "../host";
import { controller, opener } from "../session/live";
import { feedback } from "../shell/feedback";
import { sharedSamples } from "../shell/performance";
import type { SyncState } from "../shell/status";
import { pageStore } from "../storage/local";
import { useStore } from "../ui/store";
import { SidebarController } from "./controller";
import { linkSession } from "./sessionLink";
import { Sidebar } from "./Sidebar";

export const sidebar = new SidebarController({
  invoke: (command, args) => bridge.invokeCommand(command, args),
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  store: pageStore(),
  warn: (m) => feedback.show("warning", m),
  failAction: (m) => feedback.failAction(m),
});

export const dialogs = new DialogHost();

let actionsRef: CatalogActions | null = null;
export const sessionLink = linkSession(
  controller,
  opener,
  () => sidebar.state.get().listing,
  () => actionsRef?.copyInFlight ?? false,
);

export const catalogActions = (actionsRef = new CatalogActions({
  invoke: (command, args) => bridge.invokeCommand(command, args),
  isDesktop: () => bridge.isDesktop(),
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
}));

/** "Sincronizada às {hora}" once a listing arrived; "running" while a synchronisation runs. */
export function useSidebarSync(): SyncState {
  const s = useStore(sidebar.state);
  if (s.syncing) return { kind: "running" };
  return s.listedAt === null ? { kind: "none" } : { kind: "done", at: new Date(s.listedAt) };
}

export function SidebarArea(props: {
  desktop: boolean;
  agentPath: string | null | undefined;
  onOpenSettings: () => void;
}) {
  return (
    <>
      <Sidebar
        ctl={sidebar}
        actions={catalogActions}
        link={sessionLink}
        desktop={props.desktop}
        pickSessionFolder={() => pickSessionFolder(bridge)}
        onOpenSettings={props.onOpenSettings}
        agentPath={props.agentPath}
        notify={(kind, message) => feedback.show(kind, message)}
        failAction={(m) => feedback.failAction(m)}
      />
      <DialogLayer host={dialogs} />
    </>
  );
}

// The automatic connection waits for the sidebar's first load and any
// synchronisation or import, and shares its first synchronisation;
// switching sessions waits for a copy being registered.
opener.linkSidebar({
  prepareChoice: () => sidebar.prepareConnectChoice(),
  catalogSettled: () => sidebar.whenSettled(),
  isRegisteringCopy: () => catalogActions.copyInFlight,
});

// Test builds of the front end only: the performance panel's samples, so a
// window test can record every tick of its sampler while it scrolls.
if (__VELMO_TEST_HOOKS__) Object.assign(globalThis, { __velmoPerformanceSamples: sharedSamples });
