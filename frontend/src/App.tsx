// The application root the screens fill: the frame, the banners, the
// status bar with the connection card, the right-hand panel and the
// settings hub, over the controllers of the page's wiring.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useWiring } from "./app/context";
import { revealPanelView, startBrowser, startFiles, startUsage, type Wiring } from "./app/wiring";
import { VIEW_BROWSER } from "./browser/texts";
import { ActivityView } from "./conversation/ActivityView";
import { PhoneButton, PHONE_BUTTON_TEXT_LENGTH } from "./pairing/PhoneButton";
import { SessionArea } from "./conversation/SessionArea";
import { FilesView, TopBarProject } from "./files/FilesView";
import { VIEW_FILES } from "./files/texts";
import { appVersion, installAgent, pickSessionFolder } from "./host/services";
import { usePanelOpen } from "./shell/panels";
import { ActionErrorBanner, FeedbackStrip } from "./shell/Feedback";
import { ShellLayout } from "./shell/Layout";
import type { TopBarItem } from "./shell/TopBar";
import { textEm } from "./shell/topBarRoom";
import { gitBlockView, projectBlockEm } from "./files/gitContext";
import { PANEL_CLOSED_BREAKPOINT } from "./shell/layout";
import { PANEL_VIEW_LABELS, type PanelView } from "./shell/panelViews";
import { hostLabel } from "./shell/performance";
import { PerformancePanel } from "./shell/PerformancePanel";
import { RightPanel } from "./shell/RightPanel";
import { StatusBar } from "./shell/StatusBar";
import { UpdateNotice } from "./shell/UpdateNotice";
import { UPDATE_MANIFEST_URL } from "./shell/buildInfo";
import { isConnected, type SessionState } from "./agent/state";
import { statusLine } from "./goal/display";
import { GoalCard } from "./goal/GoalCard";
import { goalRunning } from "./goal/state";
import { GOAL_NEEDS_ROOM } from "./goal/texts";
import { MemoryCard } from "./memory/MemoryCard";
import { ModelPickerView } from "./models/ModelPicker";
import { modelKey, modelLabel, readModelEntry } from "./models/model";
import { AUTO_SWITCH_TEXT_LENGTH, AutoSwitch } from "./routing/AutoSwitch";
import { ThinkingSelect, TopBarModelPicker, useOfferedModels } from "./models/TopBarModels";
import { reconnectCurrent } from "./settings/connection/reconnect";
import { shownStatus, type AutoPhase } from "./session";
import { useActiveProject } from "./sidebar/activeProject";
import { SidebarArea, useSidebarSync } from "./sidebar/SidebarArea";
import { PANEL_KEYS } from "./storage/keys";
import { IntegrationsCardView } from "./managers/IntegrationsCard";
import { errorText } from "./host/errors";
import { lazyView } from "./ui/lazy";
import { useStore, useStoreView } from "./ui/store";
import { quotaChip } from "./usage/model";
import { QuotaChip } from "./usage/QuotaChip";
import { VIEW_USAGE } from "./usage/texts";

// Later screens load on first use: the first screen parses only what it shows.
const ConnectionCard = lazyView(() =>
  import("./settings/connection/ConnectionCard").then((m) => m.ConnectionCard),
);
const SettingsLayer = lazyView(() =>
  import("./settings/SettingsLayer").then((m) => m.SettingsLayer),
);

const ReportDialog = lazyView(() => import("./feedback/ReportDialog").then((m) => m.ReportDialog));
const PhoneDialog = lazyView(() => import("./pairing/PhoneDialog").then((m) => m.PhoneDialog));

const UsagePanel = lazyView(() => import("./usage/UsagePanel").then((m) => m.UsagePanel));

/** The provider of the current session's model, or null. */
function useCurrentProvider(w: Wiring): string | null {
  return useStoreView(w.session.state, (s) => readModelEntry(s.session?.model)?.provider ?? null);
}

function Usage() {
  const w = useWiring();
  return <UsagePanel usage={w.usage} currentProvider={useCurrentProvider(w)} now={Date.now} />;
}

const BrowserPanel = lazyView(() => import("./browser/BrowserPanel").then((m) => m.BrowserPanel));

function Browser() {
  const w = useWiring();
  const s = useStoreView(w.session.state, (v) => ({
    running: v.session?.isStreaming === true,
    connected: isConnected(v.status),
  }));
  const running = s.running;
  return (
    <BrowserPanel
      browser={w.browser}
      preview={w.preview}
      turnRunning={running}
      reconnect={() => void reconnectCurrent(w.opener)}
      canAsk={s.connected && !running}
      ask={(prompt) =>
        void w.session.sendPrompt(prompt).catch((e: unknown) => warnOf(w)(errorText(e)))
      }
      prepareMcp={() => {
        // The MCP manager opens on its add form with the browser preset filled in.
        w.dialogs.dismiss();
        w.settingsHub.openDialog("mcp", true);
      }}
    />
  );
}

/** Shows a warning through the page's feedback centre. */
const warnOf = (w: Pick<Wiring, "feedback">) => (message: string) =>
  w.feedback.show("warning", message);

function Performance() {
  const { bridge, performanceSamples } = useWiring();
  const perf = usePanelOpen(PANEL_KEYS.uiPerformance, false);
  const host = (globalThis as { __VELMO_HOST__?: { platform?: string } }).__VELMO_HOST__;
  return (
    <PerformancePanel
      host={hostLabel(bridge.isDesktop(), host?.platform)}
      samples={performanceSamples}
      open={perf.open}
      onToggle={perf.toggle}
    />
  );
}

function Memory() {
  const { memory, session: controller } = useWiring();
  const session = useStoreView(controller.state, (v) => ({
    status: v.status,
    commandOutput: v.commandOutput,
  }));
  useEffect(() => memory.start(), []);
  return <MemoryCard memory={memory} session={session} />;
}

/** The goal card, its rows' model pickers over the offered models. */
function Goal() {
  const w = useWiring();
  const { session: controller, models } = w;
  const s = useStoreView(controller.state, (v) => ({
    goalState: v.goalState,
    connected: isConnected(v.status),
    cwd: v.cwd,
  }));
  const m = useStore(models.state);
  const link = useStore(w.builder.state);
  const current = useStore(w.opener.current);
  const offered = useOfferedModels(models, controller);
  const panel = usePanelOpen(PANEL_KEYS.goal, true);
  // Asked for from the composer: a card the user had folded opens to show its form.
  const { focusObjective } = useStore(w.goalCard.state);
  useEffect(() => {
    if (focusObjective && !panel.open) panel.toggle();
  }, [focusObjective]);
  return (
    <GoalCard
      card={w.goalCard}
      goal={s.goalState}
      builderMessage={link.message}
      connected={s.connected}
      modelsLoaded={m.list.length > 0}
      folder={current?.cwd ?? s.cwd}
      open={panel.open}
      onToggle={panel.toggle}
      renderModel={(value, onPick, label) => (
        <ModelPickerView
          models={offered}
          value={value || null}
          favorites={m.favorites}
          loading={m.loading}
          error={m.error}
          disabled={false}
          label={label}
          onPick={(entry) => entry && onPick(modelKey(entry))}
          onToggleFavorite={(key) => models.toggleFavorite(key)}
          onRefresh={() => void models.refresh()}
        />
      )}
    />
  );
}

function Integrations() {
  const { managers, session: controller, opener, settingsHub } = useWiring();
  const session = useStoreView(controller.state, (v) => ({
    binary: v.binary,
    running: v.status === "executando",
  }));
  const current = useStore(opener.current);
  return (
    <IntegrationsCardView
      card={managers.card}
      project={current?.cwd ?? null}
      binary={session.binary}
      running={session.running}
      openSkills={() => settingsHub.openDialog("skills")}
      openMcp={() => settingsHub.openDialog("mcp")}
    />
  );
}

function panelViews(w: Wiring): readonly PanelView[] {
  return [
    {
      id: "activity",
      label: PANEL_VIEW_LABELS.activity!,
      render: () => (
        <ActivityView controller={w.session} warn={warnOf(w)}>
          <Goal />
          <Memory />
          <Integrations />
          <Performance />
        </ActivityView>
      ),
    },
    {
      id: "files",
      label: VIEW_FILES,
      render: () => (
        <ProjectFilesView
          sidebar={w.sidebar}
          selection={w.sessionLink.selection}
          files={w.files}
          desktop={w.bridge.isDesktop()}
        />
      ),
    },
    { id: "preview", label: VIEW_BROWSER, render: () => <Browser /> },
    { id: "usage", label: VIEW_USAGE, render: () => <Usage /> },
  ];
}

/**
 * The files view under the chosen project's name, as the sidebar shows it (also while a search
 * leaves the project out of the listing).
 */
export function ProjectFilesView(props: {
  sidebar: Wiring["sidebar"];
  selection: Wiring["sessionLink"]["selection"];
  files: Wiring["files"];
  desktop: boolean;
}) {
  const { listing } = useStore(props.sidebar.state);
  const { projectId } = useStore(props.selection);
  const name = useActiveProject(listing.projects, projectId)?.name ?? null;
  return <FilesView files={props.files} desktop={props.desktop} projectName={name} />;
}

/** Opens the settings hub; an open themed dialog is answered as cancelled first. */
/**
 * The top bar's session controls with their room: the project block gives way first and is the
 * one that moves into the overflow menu; the model stays longest. Widths in em (topBarRoom).
 */
function topBarItems(
  w: Wiring,
  controller: Wiring["session"],
  say: (message: string) => void,
  /** The controls' widths with their labels, in em, from what they show now. */
  labels: { project: number; model: number; thinking: number; quota: number },
  provider: string | null,
): TopBarItem[] {
  return [
    {
      id: "project",
      priority: 10,
      label: labels.project,
      icon: 5,
      menu: true,
      render: (form) => (
        <TopBarProject
          key="project"
          form={form}
          files={w.files}
          git={w.gitContext}
          showFiles={() => revealPanelView(w, "files")}
        />
      ),
    },
    {
      id: "model",
      priority: 90,
      label: Math.min(20, labels.model),
      icon: 9,
      menu: false,
      render: (form) => (
        <TopBarModelPicker
          key="model"
          models={w.models}
          session={controller}
          compact={form !== "label"}
        />
      ),
    },
    {
      id: "thinking",
      priority: 60,
      label: labels.thinking,
      icon: 7,
      menu: false,
      render: (form) => (
        <ThinkingSelect key="thinking" session={controller} warn={say} compact={form !== "label"} />
      ),
    },
    {
      id: "routing",
      priority: 40,
      label: textEm(AUTO_SWITCH_TEXT_LENGTH) + 1.6,
      icon: textEm(4) + 1.6,
      menu: true,
      render: (form) => (
        <AutoSwitch
          key="routing"
          form={form}
          routing={w.routing.state}
          onOpen={() => {
            w.dialogs.dismiss();
            w.settingsHub.openDialog("routing");
          }}
        />
      ),
    },
    {
      // The quota stays in the bar at every width: it decides whether the next prompt runs.
      id: "quota",
      priority: 70,
      label: labels.quota,
      icon: textEm(4) + 1.6,
      menu: false,
      render: (form) => (
        <QuotaChip
          key="quota"
          usage={w.usage}
          provider={provider}
          compact={form !== "label"}
          onOpen={() => revealPanelView(w, "usage")}
        />
      ),
    },
  ];
}

function openSettings(w: Wiring) {
  w.dialogs.dismiss();
  w.settingsHub.open();
}

/** Hands the composer's draft to the goal card; where the panel cannot open it waits for a wider window. */
function draftToBuilder(w: Wiring, draft: string): boolean {
  if (window.innerWidth <= PANEL_CLOSED_BREAKPOINT) {
    w.feedback.show("warning", GOAL_NEEDS_ROOM);
    return false;
  }
  if (!w.goalCard.takeDraft(draft)) return false;
  revealPanelView(w, "activity");
  return true;
}

/** The top bar's controls with the room each needs, measured from what they show now. */
function barItems(
  w: Wiring,
  session: Pick<NonNullable<SessionState["session"]>, "model" | "thinkingLevel">,
  git: ReturnType<Wiring["gitContext"]["state"]["get"]>,
  usage: Parameters<typeof quotaChip>[0],
  provider: Parameters<typeof quotaChip>[1],
) {
  const labels = {
    project: projectBlockEm(git ? gitBlockView(git) : null),
    model: textEm(modelLabel(session.model).length || 16) + 3.4,
    thinking: textEm(10 + (session.thinkingLevel || "auto").length) + 3.4,
    quota: textEm(quotaChip(usage, provider).text.length) + 1.6,
  };
  return topBarItems(w, w.session, warnOf(w), labels, provider);
}

/** "Celular" and its dialog: a companion's only, when the agent was found (`off` otherwise). */
function usePhone(w: Wiring, off: boolean) {
  const [open, setOpen] = useState(false);
  const items: TopBarItem[] = off
    ? []
    : [
        {
          id: "phone",
          priority: 30,
          label: textEm(PHONE_BUTTON_TEXT_LENGTH) + 3,
          icon: 2.4,
          menu: true,
          render: (form) => <PhoneButton key="phone" form={form} onOpen={() => setOpen(true)} />,
        },
      ];
  const dialog =
    open && !off ? (
      <PhoneDialog
        publisher={w.pairing}
        sessions={w.phoneSessions}
        onClose={() => setOpen(false)}
      />
    ) : null;
  return { items, dialog };
}

/** What the frame draws of the session: a streamed update redraws the conversation alone. */
function useFrameSession(controller: Wiring["session"], phase: AutoPhase) {
  return useStoreView(controller.state, (s) => ({
    probe: s.probe,
    isBooting: s.isBooting,
    model: s.session?.model,
    thinkingLevel: s.session?.thinkingLevel,
    agentStatus: shownStatus(s, phase),
    contextPercent:
      typeof s.session?.contextUsage?.percent === "number" ? s.session.contextUsage.percent : null,
    warnings: s.stderr.length,
    goalLine: s.goalState ? statusLine(s.goalState.status) : null,
  }));
}

export function App() {
  const w = useWiring();
  const { bridge, session: controller, opener, sidebar, catalogActions, models, settingsHub } = w;
  const desktop = bridge.isDesktop();
  const phase = useStore(opener.autoPhase);
  const session = useFrameSession(controller, phase);
  const current = useStore(opener.current);
  const panelView = useStore(w.panelView);
  const git = useStore(w.gitContext.state);
  const usage = useStore(w.usage.state);
  const hub = useStore(settingsHub.state);
  const views = useMemo(() => panelViews(w), [w]);
  // Mounted from the hub's first opening on, so what it holds survives closing it.
  const settingsUsed = useRef(false);
  if (hub.open || hub.dialog !== null) settingsUsed.current = true;
  const sync = useSidebarSync(sidebar);
  const offered = useOfferedModels(models, controller);
  useEffect(() => models.start(), []);
  useEffect(() => w.routing.start(), []);
  useEffect(() => startFiles(w), []);
  useEffect(() => startUsage(w), []);
  useEffect(() => startBrowser(w), []);
  const provider = useCurrentProvider(w);
  const [cardOpen, setCardOpen] = useState(false);
  const [cardAim, setCardAim] = useState<"install" | "path" | null>(null);
  const agentButton = useRef<HTMLButtonElement>(null);
  const reportButton = useRef<HTMLButtonElement>(null);
  const report = useStore(w.manualReport.state);
  const phone = usePhone(w, desktop || !session.probe.available);
  const agentPath = session.probe.available ? (session.probe.binary ?? null) : null;
  const closeCard = () => {
    setCardOpen(false);
    setCardAim(null);
    agentButton.current?.focus();
  };
  // Unknown (undefined) until the first probe answers: "not found" would not be true yet.
  const probedAgentPath = session.isBooting ? undefined : agentPath;
  return (
    <div class="app">
      <ShellLayout
        sidebar={
          <SidebarArea
            sidebar={sidebar}
            actions={catalogActions}
            link={w.sessionLink}
            dialogs={w.dialogs}
            desktop={desktop}
            agentPath={probedAgentPath}
            pickSessionFolder={() => pickSessionFolder(bridge)}
            onOpenSettings={() => openSettings(w)}
            notify={(kind, message) => w.feedback.show(kind, message)}
            failAction={(m) => w.feedback.failAction(m)}
          />
        }
        panel={
          <RightPanel views={views} chosen={panelView} onChoose={(id) => w.panelView.set(id)} />
        }
        panelTab={panelView}
        panelRevealed={w.events.panelRevealed.listen}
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
        <ActionErrorBanner center={w.feedback} />
        <FeedbackStrip center={w.feedback} />
        <SessionArea
          controller={controller}
          opener={opener}
          desktop={desktop}
          feedback={w.feedback}
          links={w.messageLinks}
          composerHost={w.composerHost}
          signals={w.events}
          onFork={(entryId) => void catalogActions.copySession("fork", entryId)}
          toBuilder={(draft) => draftToBuilder(w, draft)}
          onAgentWanted={(how) => {
            setCardAim(how);
            setCardOpen(true);
          }}
          send={(prompt, images, text) => w.routing.send(prompt, images, text)}
          controls={[...barItems(w, session, git, usage.result, provider), ...phone.items]}
        />
      </ShellLayout>
      {cardOpen && (
        <ConnectionCard
          controller={controller}
          desktop={desktop}
          hasSession={current !== null}
          goalRunning={() => goalRunning(controller.snapshot.goalState)}
          saveNow={() => opener.flushSave()}
          reconnect={() => reconnectCurrent(opener)}
          install={(onProgress) => installAgent(bridge, onProgress)}
          onClose={closeCard}
          aim={cardAim}
          anchor={agentButton.current}
          openSettings={() => {
            setCardOpen(false);
            openSettings(w);
          }}
        />
      )}
      <StatusBar
        desktop={desktop}
        agentStatus={session.agentStatus}
        agentPath={agentPath}
        companionBase={desktop ? "" : bridge.companionBase()}
        sync={sync}
        contextPercent={session.contextPercent}
        warnings={session.warnings}
        goalLine={session.goalLine}
        onRefreshLibrary={() => void sidebar.refresh()}
        onToggleConnection={() => (cardOpen ? closeCard() : setCardOpen(true))}
        connectionOpen={cardOpen}
        connectionButton={agentButton}
        onReport={() => w.manualReport.open()}
        reportButton={reportButton}
      />
      {report.open && (
        <ReportDialog report={w.manualReport} returnFocus={() => reportButton.current} />
      )}
      {phone.dialog}
      {settingsUsed.current && (
        <SettingsLayer
          session={controller}
          modelsController={models}
          routing={w.routing}
          hub={settingsHub}
          invoke={(command, args) => bridge.invokeCommand(command, args)}
          openUrl={(url) => bridge.openUrl(url)}
          openExternal={(url) => bridge.openExternal(url)}
          warn={warnOf(w)}
          desktop={desktop}
          models={offered}
          backup={() => void catalogActions.backup()}
          restore={() => void catalogActions.restore()}
          managers={w.managers}
          appearance={w.appearance}
        />
      )}
    </div>
  );
}
