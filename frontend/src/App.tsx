// The application root the screens fill: the frame, the banners, the
// status bar with the connection card, the right-hand panel and the
// settings hub.
import { useEffect, useRef, useState } from "preact/hooks";
import { ActivityView } from "./conversation/ActivityView";
import { SessionArea } from "./conversation/SessionArea";
import { FilesView, startFiles, TopBarProject } from "./files/live";
import { VIEW_FILES } from "./files/texts";
import { bridge } from "./host";
import { appVersion, installAgent } from "./host/services";
import { usePanelOpen } from "./shell/panels";
import { ActionErrorBanner, FeedbackStrip } from "./shell/Feedback";
import { feedback } from "./shell/feedback";
import { ShellLayout } from "./shell/Layout";
import { currentPanelView, PANEL_VIEW_LABELS, type PanelView } from "./shell/panelViews";
import { hostLabel } from "./shell/performance";
import { PerformancePanel } from "./shell/PerformancePanel";
import { RightPanel } from "./shell/RightPanel";
import { StatusBar } from "./shell/StatusBar";
import { UpdateNotice } from "./shell/UpdateNotice";
import { UPDATE_MANIFEST_URL } from "./shell/buildInfo";
import { controller, opener } from "./session/live";
import { memory } from "./memory/live";
import { MemoryCard } from "./memory/MemoryCard";
import { models, ThinkingSelect, TopBarModelPicker, useOfferedModels } from "./models/live";
import { reconnectCurrent } from "./settings/connection/reconnect";
import { settingsHub } from "./settings/hub/controller";
import { catalogActions, dialogs, sidebar, SidebarArea, useSidebarSync } from "./sidebar/live";
import { PANEL_KEYS } from "./storage/keys";
import { lazyView } from "./ui/lazy";
import { useStore } from "./ui/store";

// Later screens load on first use: the first screen parses only what it shows.
const ConnectionCard = lazyView(() =>
  import("./settings/connection/ConnectionCard").then((m) => m.ConnectionCard),
);
const SettingsLayer = lazyView(() => import("./settings/live").then((m) => m.SettingsLayer));

function Performance() {
  const perf = usePanelOpen(PANEL_KEYS.uiPerformance, false);
  const host = (globalThis as { __VELMO_HOST__?: { platform?: string } }).__VELMO_HOST__;
  return (
    <PerformancePanel
      host={hostLabel(bridge.isDesktop(), host?.platform)}
      open={perf.open}
      onToggle={perf.toggle}
    />
  );
}

function Memory() {
  const session = useStore(controller.state);
  useEffect(() => memory.start(), []);
  return <MemoryCard memory={memory} session={session} />;
}

const PANEL_VIEWS: readonly PanelView[] = [
  {
    id: "activity",
    label: PANEL_VIEW_LABELS.activity!,
    render: () => (
      <ActivityView controller={controller}>
        <Memory />
        <Performance />
      </ActivityView>
    ),
  },
  { id: "files", label: VIEW_FILES, render: () => <FilesView /> },
];

/** Opens the settings hub; an open themed dialog is answered as cancelled first. */
function openSettings() {
  dialogs.dismiss();
  settingsHub.open();
}

export function App() {
  const desktop = bridge.isDesktop();
  const session = useStore(controller.state);
  const current = useStore(opener.current);
  const panelView = useStore(currentPanelView);
  const hub = useStore(settingsHub.state);
  // Mounted from the hub's first opening on, so what it holds survives closing it.
  const settingsUsed = useRef(false);
  if (hub.open || hub.dialog !== null) settingsUsed.current = true;
  const sync = useSidebarSync();
  const offered = useOfferedModels();
  useEffect(() => models.start(), []);
  useEffect(() => startFiles(), []);
  const [cardOpen, setCardOpen] = useState(false);
  const agentButton = useRef<HTMLButtonElement>(null);
  const agentPath = session.probe.available ? session.probe.binary : null;
  const closeCard = () => {
    setCardOpen(false);
    agentButton.current?.focus();
  };
  // Unknown (undefined) until the first probe answers: "not found" would not be true yet.
  const probedAgentPath = session.isBooting ? undefined : agentPath;
  return (
    <div class="app">
      <ShellLayout
        sidebar={
          <SidebarArea
            desktop={desktop}
            agentPath={probedAgentPath}
            onOpenSettings={openSettings}
          />
        }
        panel={<RightPanel views={PANEL_VIEWS} />}
        panelTab={panelView}
      >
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
        <SessionArea
          controller={controller}
          opener={opener}
          desktop={desktop}
          controls={
            <>
              <TopBarProject />
              <TopBarModelPicker />
              <ThinkingSelect />
            </>
          }
        />
      </ShellLayout>
      {cardOpen && (
        <ConnectionCard
          controller={controller}
          desktop={desktop}
          hasSession={current !== null}
          saveNow={() => opener.flushSave()}
          reconnect={() => reconnectCurrent(opener)}
          install={(onProgress) => installAgent(bridge, onProgress)}
          onClose={closeCard}
          anchor={agentButton.current}
          openSettings={() => {
            setCardOpen(false);
            openSettings();
          }}
        />
      )}
      <StatusBar
        desktop={desktop}
        agentStatus={session.status}
        agentPath={agentPath}
        companionBase={desktop ? "" : bridge.companionBase()}
        sync={sync}
        contextPercent={
          typeof session.session?.contextUsage?.percent === "number"
            ? session.session.contextUsage.percent
            : null
        }
        warnings={0}
        onRefreshLibrary={() => void sidebar.refresh()}
        onToggleConnection={() => (cardOpen ? closeCard() : setCardOpen(true))}
        connectionOpen={cardOpen}
        connectionButton={agentButton}
      />
      {settingsUsed.current && (
        <SettingsLayer
          desktop={desktop}
          models={offered}
          backup={() => void catalogActions.backup()}
          restore={() => void catalogActions.restore()}
        />
      )}
    </div>
  );
}
