// The page's composition root: every controller is built here, once, from
// the host bridge, and reaches the views through one context (`./context`).
// Features never import each other's objects; what one feature tells
// another goes through the events made here.
import { CatalogActions, isGoalBusy } from "../catalog-actions/actions";
import { DialogHost } from "../catalog-actions/Dialogs";
import { provideUnsavedFiles, unsavedFiles } from "../catalog-actions/unsavedFiles";
import type { ImageAttachment } from "../composer/attachments";
import { classifyAutoPrompt, getAutoRouterBenchmarks } from "../contract/commands.gen";
import { ErrorReportsController, type ServiceDeps } from "../feedback/controller";
import { ManualReportController } from "../feedback/manual";
import { InstallPing } from "../feedback/ping";
import { PairingPublisher } from "../pairing/publisher";
import { indexedPairingRecord } from "../pairing/record";
import { PhoneSessions } from "../pairing/sessions";
import { BrowserController, MCP_ENTRY_NAME } from "../browser/controller";
import { PreviewController } from "../browser/preview";
import { attachFilesPanel, attachPreview } from "../display/links";
import { FilesController } from "../files/controller";
import {
  cancelParallelBuilderBatch,
  getParallelBuilderBatchReceipt,
  runParallelBuilderBatch,
} from "../contract/commands.gen";
import { isConnected } from "../agent/state";
import { BuilderLink } from "../goal/builder";
import { GoalCardController } from "../goal/card";
import { workerTokenRecords } from "../goal/display";
import { modelKey, offeredModels } from "../models/model";
import { GitContextController } from "../files/gitContext";
import {
  openDialog,
  pickBackupDestination,
  pickBackupSource,
  pickProjectFolder,
  type Bridge,
} from "../host";
import { IntegrationsCard } from "../managers/card";
import { managerCommands } from "../managers/commands";
import { PICKERS } from "../managers/pickers";
import { where } from "../managers/requests";
import type { ManagersWiring } from "../managers/wiring";
import { MemoryController } from "../memory/controller";
import {
  getMemorySettings,
  setHindsightUrl,
  setMemoryBackend,
  testHindsight,
} from "../memory/commands";
import { ModelsController } from "../models/controller";
import { RoutingController } from "../routing/controller";
import { setParallelWorkerRouting } from "../routing/commands";
import { SessionController } from "../session/controller";
import { SessionOpener } from "../session/opener";
import { reconnectCurrent } from "../settings/connection/reconnect";
import { CONSENT_EVENTS } from "../settings/hub/consents";
import { SettingsHubController } from "../settings/hub/controller";
import { createCollabLink, listCollabSessions, setCollabAutoStart } from "../settings/commands";
import { APP_VERSION, FEEDBACK_BASE_URL, PAIRING_DEFAULT_URL } from "../shell/buildInfo";
import { setErrorSink } from "../shell/errorReports";
import { feedback } from "../shell/feedback";
import { layoutMode, type PanelTab } from "../shell/layout";
import { sharedSamples } from "../shell/performance";
import { SidebarController } from "../sidebar/controller";
import { linkSession, type SessionLink } from "../sidebar/sessionLink";
import { readCatalogPreferences } from "../storage/catalog";
import {
  clearLegacyMemoryChoice,
  readAutoErrorConsent,
  readLegacyMemoryChoice,
  readUsageMetricsConsent,
} from "../storage/feedback";
import { pageStore } from "../storage/local";
import {
  addModelUsage,
  clearModelUsage,
  readModelUsage,
  readSessionModelPreferences,
} from "../storage/models";
import { createSignal, type Signal } from "../ui/signal";
import { createStore, type Store } from "../ui/store";
import { UsageController } from "../usage/controller";
import { getVendorUsage, managedBrowserAction, saveMcpServer } from "../contract/commands.gen";

/** What one feature tells another; each is heard by whoever listens at the time. */
export interface PageEvents {
  /** Text for the composer's draft (selection actions, example prompts). */
  composerText: Signal<string>;
  /** A step of the running turn may have changed the project's files. */
  filesChanged: Signal<void>;
  /** Something asked to show a view of the right-hand panel. */
  panelRevealed: Signal<PanelTab>;
  /** The user's next words go to the composer (a new session was made). */
  composerFocus: Signal<void>;
}

export interface Wiring {
  bridge: Bridge;
  events: PageEvents;
  /** The right-hand panel's chosen view, for the run. */
  panelView: Store<PanelTab>;
  session: SessionController;
  opener: SessionOpener;
  sidebar: SidebarController;
  dialogs: DialogHost;
  sessionLink: SessionLink;
  catalogActions: CatalogActions;
  files: FilesController;
  gitContext: GitContextController;
  models: ModelsController;
  routing: RoutingController<ImageAttachment[]>;
  memory: MemoryController;
  settingsHub: SettingsHubController;
  goalCard: GoalCardController;
  builder: BuilderLink;
  managers: ManagersWiring;
  errorReports: ErrorReportsController;
  manualReport: ManualReportController;
  ping: InstallPing;
  /** The phone pairing; idle in the desktop window. */
  pairing: PairingPublisher;
  /** The phone dialog's list of shared sessions. */
  phoneSessions: PhoneSessions;
  usage: UsageController;
  browser: BrowserController;
  preview: PreviewController;
}

/** Shows a view in the right-hand panel, opening the panel where the window has room for it. */
export function revealPanelView(w: Pick<Wiring, "panelView" | "events">, id: PanelTab): void {
  w.panelView.set(id);
  w.events.panelRevealed.emit(id);
}

const timers = {
  setTimer: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimer: (t: unknown) => clearTimeout(t as ReturnType<typeof setTimeout>),
};

/** Builds the page's controllers over `bridge`. Page thread; once per page. */
export function createWiring(bridge: Bridge): Wiring {
  const invoke = <R = unknown>(command: string, args?: Record<string, unknown>) =>
    bridge.invokeCommand<R>(command, args);
  const events: PageEvents = {
    composerText: createSignal<string>(),
    filesChanged: createSignal<void>(),
    panelRevealed: createSignal<PanelTab>(),
    composerFocus: createSignal<void>(),
  };

  let usage: UsageController | null = null;
  let sessionRef: SessionController | null = null;
  const builder = new BuilderLink({
    desktop: bridge.isDesktop(),
    run: (request) => runParallelBuilderBatch(invoke, { request }),
    cancel: (goalId, requestedAt) => cancelParallelBuilderBatch(invoke, { goalId, requestedAt }),
    receipt: (goalId, requestedAt) =>
      getParallelBuilderBatchReceipt(invoke, { goalId, requestedAt }),
    sendPrompt: (generation, message) => sessionRef!.sendPromptTo(generation, message),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  const session = (sessionRef = new SessionController({
    invoke,
    subscribe: (handlers) => bridge.subscribeRuntimeEvents(handlers),
    openUrl: (url) => bridge.openUrl(url),
    isPageVisible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
    onTokenRecord: (record) => {
      addModelUsage([record]);
      usage?.reloadHistory();
    },
    goalLink: {
      onGoalState(goal, origin) {
        const records = workerTokenRecords(goal, sessionRef?.snapshot.session?.sessionId ?? "");
        if (records.length) {
          addModelUsage(records);
          usage?.reloadHistory();
        }
        builder.onGoalState(goal, origin);
      },
      onNotice: (text, origin) => builder.onNotice(text, origin),
    },
    onGoalStartUnanswered: (text) => feedback.show("warning", text),
  }));
  const opener = new SessionOpener(session, {
    invoke,
    storedModel: (sessionId) => readSessionModelPreferences()[sessionId] ?? null,
    extraRoots: () => readCatalogPreferences().extraSessionRoots,
    onActionError: (text) => feedback.failAction(text),
    onWarning: (text) => feedback.show("warning", text),
    unsavedFiles,
  });

  const sidebar = new SidebarController({
    invoke,
    now: () => Date.now(),
    ...timers,
    store: pageStore(),
    warn: (m) => feedback.show("warning", m),
    failAction: (m) => feedback.failAction(m),
  });
  const dialogs = new DialogHost();
  let actions: CatalogActions | null = null;
  const sessionLink = linkSession(
    session,
    opener,
    () => sidebar.state.get().listing,
    () => actions?.copyInFlight ?? false,
  );
  const catalogActions = (actions = new CatalogActions({
    invoke,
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
    focusComposer: () => events.composerFocus.emit(),
  }));
  // The automatic connection waits for the sidebar's first load and any
  // synchronisation or import, and shares its first synchronisation;
  // switching sessions waits for a copy being registered.
  opener.linkSidebar({
    prepareChoice: () => sidebar.prepareConnectChoice(),
    catalogSettled: () => sidebar.whenSettled(),
    isRegisteringCopy: () => catalogActions.copyInFlight,
    onCatalogChanged: () => sidebar.scheduleRefresh(),
  });

  const files = new FilesController({
    invoke,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    ...timers,
  });
  const gitContext = new GitContextController({
    invoke,
    now: () => Date.now(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    visible: () => document.visibilityState !== "hidden",
  });

  const models = new ModelsController({
    session: session.state,
    getAvailableModels: () => session.getAvailableModels(),
    changeModel: (provider, id) => session.changeModel(provider, id),
    currentSessionId: () => opener.current.get()?.sessionId ?? null,
  });
  const routing = new RoutingController<ImageAttachment[]>({
    session: session.state,
    models: () => models.offered(),
    classify: (request) => classifyAutoPrompt(invoke, { request }),
    benchmarks: (refresh) => getAutoRouterBenchmarks(invoke, { request: { refresh } }),
    setModel: (provider, id) => session.changeModel(provider, id),
    setThinking: (level) => session.changeThinking(level),
    sendPrompt: (prompt, images) => session.sendPrompt(prompt, images),
    // The desktop back end has no workers' command: the role models stay stored only.
    workerRouting: bridge.isDesktop()
      ? null
      : (request) => setParallelWorkerRouting(invoke, request),
    warn: (text) => feedback.show("warning", text),
    newId: () => crypto.randomUUID(),
    now: () => Date.now(),
  });
  const memory = new MemoryController({
    session: session.state,
    getSettings: (binary, legacy) => getMemorySettings(invoke, binary, legacy),
    setBackend: (binary, backend) => setMemoryBackend(invoke, binary, backend),
    setHindsightUrl: (binary, url) => setHindsightUrl(invoke, binary, url),
    testHindsight: (binary, url) => testHindsight(invoke, binary, url),
    legacyChoice: () => readLegacyMemoryChoice(),
    clearLegacyChoice: () => void clearLegacyMemoryChoice(),
    hasSession: () => opener.current.get() !== null,
    saveNow: () => opener.flushSave(),
    reconnect: () => reconnectCurrent(opener),
    runMemoryCommand: (args) => session.runMemoryCommand(args),
  });

  const offeredKeys = () =>
    offeredModels(models.state.get().list, session.snapshot.session?.model).map(modelKey);
  const goalCard = new GoalCardController({
    runGoalCommand: (action, args) => session.runGoalCommand(action, args),
    goal: () => session.snapshot.goalState,
    connected: () => isConnected(session.snapshot.status),
    folder: () => opener.current.get()?.cwd ?? "",
    models: offeredKeys,
    uuid: () => crypto.randomUUID(),
    now: () => Date.now(),
  });
  models.state.subscribe(() => goalCard.onModels());
  session.state.subscribe((s) => goalCard.onGoal(s.goalState));
  opener.current.subscribe(() => goalCard.loadTeams());
  goalCard.loadTeams();
  const managers = managersWiring(bridge, invoke, session, opener);
  usage = new UsageController({
    fetch: (force) => {
      const binary = session.state.get().binary.trim();
      return getVendorUsage(invoke, { binary: binary === "" ? null : binary, force });
    },
    readHistory: () => readModelUsage(),
    clearHistory: () => void clearModelUsage(),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    visible: () => document.visibilityState !== "hidden",
  });

  // Test builds of the front end only: the performance panel's samples, so a
  // window test can record every tick of its sampler while it scrolls.
  if (__VELMO_TEST_HOOKS__) Object.assign(globalThis, { __velmoPerformanceSamples: sharedSamples });

  const service: ServiceDeps = {
    baseUrl: FEEDBACK_BASE_URL,
    fetch: (url, init) => fetch(url, init),
    store: pageStore(),
    now: () => Date.now(),
    technical: () => ({
      appVersion: APP_VERSION,
      platform: typeof navigator === "undefined" ? "" : navigator.platform,
      route: typeof location === "undefined" ? "/" : location.pathname,
    }),
  };
  const errorReports = new ErrorReportsController({
    ...service,
    consent: () => readAutoErrorConsent(service.store),
  });
  const ping = new InstallPing({
    ...service,
    consent: () => readUsageMetricsConsent(service.store),
    randomUUID: () => crypto.randomUUID(),
    userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent,
    appVersion: APP_VERSION,
  });

  return {
    bridge,
    events,
    panelView: createStore<PanelTab>("activity"),
    session,
    opener,
    sidebar,
    dialogs,
    sessionLink,
    catalogActions,
    files,
    gitContext,
    models,
    routing,
    memory,
    settingsHub: new SettingsHubController(),
    goalCard,
    builder,
    managers,
    errorReports,
    manualReport: new ManualReportController(service),
    ping,
    pairing: pairingPublisher(bridge, invoke, session),
    phoneSessions: phoneSessions(invoke, session),
    usage,
    browser: new BrowserController({
      action: (root, action, args) => managedBrowserAction(invoke, { root, action, args }),
      saveEntry: (root, command, args) => {
        const binary = session.state.get().binary.trim();
        return saveMcpServer(invoke, {
          request: {
            binary: binary === "" ? null : binary,
            scope: "project",
            projectPath: root,
            name: MCP_ENTRY_NAME,
            transport: "stdio",
            command,
            args,
          },
        });
      },
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
      visible: () => document.visibilityState !== "hidden",
    }),
    preview: new PreviewController({
      copy: (text) => navigator.clipboard.writeText(text),
      openExternal: (url) => bridge.openExternal(url),
      ...timers,
    }),
  };
}

function managersWiring(
  bridge: Bridge,
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>,
  session: SessionController,
  opener: SessionOpener,
): ManagersWiring {
  const commands = managerCommands(invoke);
  const here = () => where(session.state.get().binary, opener.current.get()?.cwd);
  return {
    deps: {
      commands,
      where: here,
      desktop: bridge.isDesktop(),
      pick: (kind) => openDialog(bridge, PICKERS[kind]),
      runMcpCommand: (args) => session.runMcpCommand(args),
      runGoalCommand: (action, args) => session.runGoalCommand(action, args),
      canRun: () => {
        const s = session.state.get();
        return s.status === "pronto" && !isGoalBusy(s.goalState?.status ?? null);
      },
    },
    session: session.state,
    card: new IntegrationsCard({ commands, where: here }),
  };
}

const onVisible = (listener: () => void) => {
  document.addEventListener("visibilitychange", listener);
  return () => document.removeEventListener("visibilitychange", listener);
};
const pageVisible = () => document.visibilityState !== "hidden";

function phoneSessions(
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>,
  session: SessionController,
): PhoneSessions {
  const binary = () => session.state.get().binary.trim() || null;
  return new PhoneSessions({
    list: () => listCollabSessions(invoke, binary()),
    createLink: (host, access) => createCollabLink(invoke, binary(), host, access),
    autoStart: () => setCollabAutoStart(invoke, "view", binary()),
    copy: (text) => navigator.clipboard.writeText(text),
    visible: pageVisible,
    onVisible,
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  });
}

function pairingPublisher(
  bridge: Bridge,
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>,
  session: SessionController,
): PairingPublisher {
  const binary = () => session.state.get().binary.trim() || null;
  return new PairingPublisher({
    enabled: !bridge.isDesktop(),
    setting: () => (globalThis as { RUVO_FEEDBACK_API_URL?: unknown }).RUVO_FEEDBACK_API_URL,
    page: location,
    defaultUrl: PAIRING_DEFAULT_URL,
    record: indexedPairingRecord(indexedDB),
    fetch: (url, init) => fetch(url, init),
    listSessions: () => listCollabSessions(invoke, binary()),
    createLink: (host) => createCollabLink(invoke, binary(), host, "view"),
    random: (bytes) => crypto.getRandomValues(bytes),
    now: () => Date.now(),
    visible: pageVisible,
    onVisible,
    ...timers,
  });
}

/**
 * Starts the error reports, the installation ping and the phone pairing for
 * the life of the page: the sink takes the failures (those before it too),
 * the queue and the ping go at once and again whenever their consent
 * changes; a stored pairing resumes publishing.
 */
export function startFeedback(w: Pick<Wiring, "errorReports" | "ping" | "pairing">): () => void {
  setErrorSink((error, context) => w.errorReports.capture(error, context));
  const stopPairing = w.pairing.start();
  const flush = () => void w.errorReports.flush();
  const ping = () => void w.ping.trigger();
  flush();
  ping();
  globalThis.addEventListener(CONSENT_EVENTS.errors, flush);
  globalThis.addEventListener(CONSENT_EVENTS.metrics, ping);
  return () => {
    globalThis.removeEventListener(CONSENT_EVENTS.errors, flush);
    globalThis.removeEventListener(CONSENT_EVENTS.metrics, ping);
    stopPairing();
    setErrorSink(null);
  };
}

/**
 * Connects the files panel and the git context to the page for the life of
 * the application: the current session's folder, message links, the agent's
 * file changes, unsaved edits and the window's focus. The returned function
 * undoes it and releases every object URL.
 */
export function startFiles(w: Wiring): () => void {
  const { files, gitContext, opener } = w;
  const showFiles = () => revealPanelView(w, "files");
  const follow = (cwd: string | null) => {
    files.setRoot(cwd);
    gitContext.setRoot(cwd);
  };
  // The files view belongs to the project: a moment with no current session (a copy being
  // registered, the current session deleted) keeps it while the project stays chosen.
  const chosenProject = () => w.sessionLink.selection.get().projectId;
  const followCurrent = (c: { cwd: string } | null) => {
    if (c) follow(c.cwd);
    else if (chosenProject() === null) follow(null);
  };
  followCurrent(opener.current.get());
  const stopCurrent = opener.current.subscribe(followCurrent);
  const stopProject = w.sessionLink.selection.subscribe((sel) => {
    if (sel.projectId === null && !opener.current.get()) follow(null);
  });
  const stopFolder = () => {
    stopCurrent();
    stopProject();
  };
  const stopLinks = attachFilesPanel((request) => {
    showFiles();
    void files.handleRequest(request);
  });
  provideUnsavedFiles({ unsavedFileName: () => files.unsavedFileName(), showFileView: showFiles });
  const stopChanges = w.events.filesChanged.listen(() => void files.refresh());
  const awake = () => {
    if (document.visibilityState === "hidden") return;
    files.refreshSoon();
    gitContext.request(false);
  };
  window.addEventListener("focus", awake);
  document.addEventListener("visibilitychange", awake);
  return () => {
    window.removeEventListener("focus", awake);
    document.removeEventListener("visibilitychange", awake);
    stopChanges();
    provideUnsavedFiles(null);
    stopLinks();
    stopFolder();
    gitContext.dispose();
    files.dispose();
  };
}

/**
 * Connects the usage view to the page for the life of the application: the
 * first read once the agent is found, the poll, focus and visibility, and a
 * forced read after each running turn ends. The returned function undoes it.
 */
export function startUsage(w: Wiring): () => void {
  const { usage, session } = w;
  let found = false;
  let streaming = false;
  let stopPoll = () => {};
  const follow = () => {
    const s = session.state.get();
    if (!found && s.probe.available) {
      found = true;
      stopPoll = usage.start();
      usage.refresh(false);
    }
    const now = s.session?.isStreaming === true;
    if (streaming && !now) usage.refresh(true);
    streaming = now;
  };
  follow();
  const stopSession = session.state.subscribe(follow);
  const awake = () => {
    if (document.visibilityState !== "hidden" && found) usage.refresh(false);
  };
  window.addEventListener("focus", awake);
  document.addEventListener("visibilitychange", awake);
  return () => {
    window.removeEventListener("focus", awake);
    document.removeEventListener("visibilitychange", awake);
    stopPoll();
    stopSession();
  };
}

/**
 * Connects the browser view for the life of the application: the managed
 * browser follows the current session's folder, and links to a local server
 * open in the preview where the window has room for the panel (else the
 * external browser takes them). The returned function undoes it.
 */
export function startBrowser(w: Wiring): () => void {
  const { browser, preview, opener } = w;
  browser.setRoot(opener.current.get()?.cwd ?? null);
  const stopFolder = opener.current.subscribe((c) => browser.setRoot(c?.cwd ?? null));
  const stopLinks = attachPreview((href) => {
    if (layoutMode(window.innerWidth).panelClosed || !preview.open(href)) return false;
    revealPanelView(w, "preview");
    return true;
  });
  return () => {
    stopLinks();
    stopFolder();
  };
}
