// The sidebar's place on the page: the sidebar over its controller, the
// catalogue actions and the session link, with the themed dialogs' layer.
import type { CatalogActions } from "../catalog-actions/actions";
import { DialogLayer, type DialogHost } from "../catalog-actions/Dialogs";
import type { SyncState } from "../shell/status";
import { useStore } from "../ui/store";
import type { SidebarController } from "./controller";
import type { SessionLink } from "./sessionLink";
import { Sidebar } from "./Sidebar";

/** "Sincronizada às {hora}" once a listing arrived; "running" while a synchronisation runs. */
export function useSidebarSync(sidebar: SidebarController): SyncState {
  const s = useStore(sidebar.state);
  if (s.syncing) return { kind: "running" };
  return s.listedAt === null ? { kind: "none" } : { kind: "done", at: new Date(s.listedAt) };
}

export interface SidebarAreaProps {
  sidebar: SidebarController;
  actions: CatalogActions;
  link: SessionLink;
  dialogs: DialogHost;
  desktop: boolean;
  agentPath: string | null | undefined;
  pickSessionFolder: () => Promise<string | null>;
  onOpenSettings: () => void;
  notify: (kind: "success" | "warning", message: string) => void;
  failAction: (message: string) => void;
}

export function SidebarArea(props: SidebarAreaProps) {
  return (
    <>
      <Sidebar
        ctl={props.sidebar}
        actions={props.actions}
        link={props.link}
        desktop={props.desktop}
        pickSessionFolder={props.pickSessionFolder}
        onOpenSettings={props.onOpenSettings}
        agentPath={props.agentPath}
        notify={props.notify}
        failAction={props.failAction}
      />
      <DialogLayer host={props.dialogs} />
    </>
  );
}
