// The page's composition root: every controller and page service is built
// here, once, from the host bridge, and reaches the views through one context
// (`./context`). Each feature has its builder beside this file, over one host
// adapter (`./host`). Features never import each other's objects; what one
// feature tells another goes through the events made here (`./events`).
import type { CatalogActions } from "../catalog-actions/actions";
import type { DialogHost } from "../catalog-actions/Dialogs";
import type { UnsavedFilesLink } from "../catalog-actions/unsavedFiles";
import type { ImageAttachment } from "../composer/attachments";
import type { ComposerHost } from "../composer/host";
import type { BrowserController } from "../browser/controller";
import type { PreviewController } from "../browser/preview";
import type { MessageLinks } from "../display/links";
import type { ErrorReportsController } from "../feedback/controller";
import type { ManualReportController } from "../feedback/manual";
import type { InstallPing } from "../feedback/ping";
import type { FilesController } from "../files/controller";
import type { GitContextController } from "../files/gitContext";
import type { BuilderLink } from "../goal/builder";
import type { GoalCardController } from "../goal/card";
import type { Bridge } from "../host";
import type { ManagersWiring } from "../managers/wiring";
import type { MemoryController } from "../memory/controller";
import type { ModelsController } from "../models/controller";
import type { PairingPublisher } from "../pairing/publisher";
import type { PhoneSessions } from "../pairing/sessions";
import type { RoutingController } from "../routing/controller";
import type { SessionController } from "../session/controller";
import type { SessionOpener } from "../session/opener";
import { Appearance, applyFontScale } from "../settings/appearance";
import { SettingsHubController } from "../settings/hub/controller";
import type { UiFailures } from "../shell/errorReports";
import { FeedbackCenter } from "../shell/feedback";
import type { PanelTab } from "../shell/layout";
import { PerformanceSamples } from "../shell/performance";
import type { SidebarController } from "../sidebar/controller";
import type { SessionLink } from "../sidebar/sessionLink";
import { pageStore } from "../storage/local";
import { createStore, type Store } from "../ui/store";
import type { UsageController } from "../usage/controller";
import { buildBrowser } from "./browser";
import { buildCatalog } from "./catalog";
import { buildConversation } from "./conversation";
import { createLinkEvents, createPageEvents, type PageEvents } from "./events";
import { buildFeedback } from "./feedback";
import { buildFiles } from "./files";
import { buildGoal } from "./goal";
import { pageHost } from "./host";
import { buildManagers } from "./managers";
import { buildModels } from "./models";
import { buildPairing } from "./pairing";
import { buildSession } from "./session";
import { buildUsage } from "./usage";

export type { PageEvents } from "./events";
export { revealPanelView } from "./panel";
export { startFiles } from "./files";
export { startUsage } from "./usage";
export { startBrowser } from "./browser";
export { startFeedback } from "./feedback";

export interface Wiring {
  bridge: Bridge;
  events: PageEvents;
  /** The operation feedback and the action banner every feature tells the user through. */
  feedback: FeedbackCenter;
  /** Where interface failures go (the window's hooks and the crash screen report here). */
  failures: UiFailures;
  /** The local performance panel's samples, kept while the panel is closed. */
  performanceSamples: PerformanceSamples;
  /** The right-hand panel's chosen view, for the run. */
  panelView: Store<PanelTab>;
  session: SessionController;
  opener: SessionOpener;
  unsavedFiles: UnsavedFilesLink;
  messageLinks: MessageLinks;
  composerHost: ComposerHost;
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
  /** The interface font scale the appearance dialog sets. */
  appearance: Appearance;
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

/** Builds the page's controllers over `bridge`. Page thread; once per page. */
export function createWiring(bridge: Bridge): Wiring {
  const host = pageHost(bridge);
  const events = createPageEvents();
  const links = createLinkEvents();
  const feedback = new FeedbackCenter();
  const sessionFeature = buildSession(host, links, feedback);
  const catalog = buildCatalog(host, events, sessionFeature, feedback);
  const files = buildFiles(host);
  const models = buildModels(host, sessionFeature, feedback);
  const goal = buildGoal(host, links, sessionFeature, models);
  const managers = buildManagers(host, sessionFeature);
  const usage = buildUsage(host, links, sessionFeature);

  const performanceSamples = new PerformanceSamples();
  // Test builds of the front end only: the performance panel's samples, so a
  // window test can record every tick of its sampler while it scrolls.
  if (__VELMO_TEST_HOOKS__) {
    Object.assign(globalThis, { __velmoPerformanceSamples: performanceSamples });
  }

  return {
    bridge,
    events,
    feedback,
    performanceSamples,
    panelView: createStore<PanelTab>("activity"),
    ...sessionFeature,
    ...buildConversation(host, feedback),
    ...catalog,
    ...files,
    ...models,
    settingsHub: new SettingsHubController(),
    appearance: new Appearance({ store: pageStore(), apply: applyFontScale }),
    ...goal,
    managers,
    ...buildFeedback(host),
    ...buildPairing(host, sessionFeature),
    usage,
    ...buildBrowser(host, sessionFeature),
  };
}
