// The application root the screens fill: the frame, the banners, the
// status bar and the right-hand panel.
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
import { PANEL_KEYS } from "./storage/keys";

function RightPanel() {
  const perf = usePanelOpen(PANEL_KEYS.uiPerformance, false);
  const host = (globalThis as { __VELMO_HOST__?: { platform?: string } }).__VELMO_HOST__;
  return <PerformancePanel host={hostLabel(bridge.isDesktop(), host?.platform)} open={perf.open} onToggle={perf.toggle} />;
}

export function App() {
  const desktop = bridge.isDesktop();
  return (
    <div class="app">
      <ShellLayout sidebar={<nav class="sidebar" />} panel={<RightPanel />} panelTab="activity">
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
        <section class="conversation" />
      </ShellLayout>
      <StatusBar
        desktop={desktop}
        agentStatus="desconectado"
        agentPath={null}
        companionBase={desktop ? "" : bridge.companionBase()}
        sync={{ kind: "none" }}
        contextPercent={null}
        warnings={0}
      />
    </div>
  );
}
