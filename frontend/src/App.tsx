// The application root the screens fill: the frame, the banners, the
// status bar and the right-hand panel.
import { SessionArea } from "./conversation/SessionArea";
import { bridge } from "./host";
import { appVersion } from "./host/services";
import { usePanelOpen } from "./shell/panels";
import { ActionErrorBanner, FeedbackStrip } from "./shell/Feedback";
import { feedback } from "./shell/feedback";
import { ShellLayout } from "./shell/Layout";
import { hostLabel } from "./shell/performance";
import { PerformancePanel } from "./shell/PerformancePanel";
import { StatusBar } from "./shell/StatusBar";
import { UpdateNotice } from "./shell/UpdateNotice";
import { UPDATE_MANIFEST_URL } from "./shell/buildInfo";
import { controller, opener } from "./session/live";
import { sidebar, SidebarArea, useSidebarSync } from "./sidebar/live";
import { PANEL_KEYS } from "./storage/keys";
import { useStore } from "./ui/store";

function RightPanel() {
  const perf = usePanelOpen(PANEL_KEYS.uiPerformance, false);
  const host = (globalThis as { __VELMO_HOST__?: { platform?: string } }).__VELMO_HOST__;
  return <PerformancePanel host={hostLabel(bridge.isDesktop(), host?.platform)} open={perf.open} onToggle={perf.toggle} />;
}

export function App() {
  const desktop = bridge.isDesktop();
  const session = useStore(controller.state);
  const sync = useSidebarSync();
  const agentPath = session.probe.available ? session.probe.binary : null;
  return (
    <div class="app">
      <ShellLayout sidebar={<SidebarArea desktop={desktop} agentPath={agentPath} />} panel={<RightPanel />} panelTab="activity">
        <UpdateNotice
          enabled={desktop}
          deps={{
            installedVersion: () => appVersion(bridge),
            manifestUrl: UPDATE_MANIFEST_URL,
            fetch: (url, init) => fetch(url, init),
            openUrl: (url) => bridge.openUrl(url),
          }}
        />
        <ActionErrorBanner center={feedback} />
        <FeedbackStrip center={feedback} />
        <SessionArea controller={controller} opener={opener} desktop={desktop} />
      </ShellLayout>
      <StatusBar
        desktop={desktop}
        agentStatus={session.status}
        agentPath={session.probe.available ? session.probe.binary : null}
        companionBase={desktop ? "" : bridge.companionBase()}
        sync={sync}
        contextPercent={typeof session.session?.contextUsage?.percent === "number" ? session.session.contextUsage.percent : null}
        warnings={0}
        onRefreshLibrary={() => void sidebar.refresh()}
      />
    </div>
  );
}
