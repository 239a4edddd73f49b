// Every local-storage key the front end uses. Values and limits are in the
// reader and writer modules beside this file.

export const KEY_SIDEBAR_WIDTH = "ruvo-roruvo.sidebar-width";
export const KEY_SIDE_PANEL_WIDTH = "ruvo-roruvo.side-panel-width";
export const KEY_RIGHT_PANEL_OPEN = "ruvo-roruvo.right-panel-open";
export const KEY_PROJECT_TREE_WIDTH = "ruvo-roruvo.project-tree-width";
export const KEY_UI_PREFERENCES = "ruvo-studio:ui-preferences";
export const KEY_CATALOG_PREFERENCES = "ruvo-studio:catalog-preferences";
export const KEY_CATALOG_SECTIONS = "ruvo-studio:catalog-sections:v2";
export const KEY_SESSION_DRAFTS = "ruvo-roruvo.session-drafts.v1";
export const KEY_PROMPT_QUEUES = "ruvo-roruvo.session-prompt-queues.v1";
export const KEY_PROMPT_ATTEMPTS = "ruvo-roruvo.prompt-attempts.v1";
export const KEY_SESSION_MODEL_PREFERENCES = "ruvo-roruvo.session-model-preferences.v1";
export const KEY_INTERRUPTED_TURNS = "ruvo-studio:interrupted-turns:v1";
export const KEY_MODEL_FAVORITES = "ruvo-studio:model-favorites";
export const KEY_MODEL_USAGE = "ruvo-studio:model-usage.v1";
export const KEY_AUTO_ROUTING = "ruvo-studio:auto-routing.v1";
export const KEY_AUTO_ROUTE_HISTORY = "ruvo-studio:auto-route-history.v1";
export const KEY_AUTO_ERROR_REPORTS = "ruvo-studio:auto-error-reports:v1";
export const KEY_PENDING_ERROR_REPORTS = "ruvo-studio:pending-error-reports:v1";
export const KEY_ANONYMOUS_USAGE_METRICS = "ruvo-studio:anonymous-usage-metrics:v1";
export const KEY_INSTALLATION_ID = "ruvo-studio:installation-id:v1";
export const KEY_INSTALLATION_LAST_SENT = "ruvo-studio:installation-last-sent:v1";
export const KEY_LEGACY_MEMORY_DEFAULT = "ruvo-roruvo.memory-default-applied.v1";
export const KEY_DISMISSED_UPDATE_PREFIX = "ruvo-studio-dismissed-update:";

export const PANEL_KEYS = {
  history: "ruvo-studio:panel-history-open",
  context: "ruvo-studio:panel-context-open",
  memory: "ruvo-studio:panel-memory-open",
  goal: "ruvo-studio:panel-goal-open",
  subagents: "ruvo-studio:panel-subagents-open",
  activity: "ruvo-studio:panel-activity-open.v4",
  runtimeLog: "ruvo-studio:panel-runtime-log-open",
  uiPerformance: "ruvo-studio:panel-ui-performance-open",
} as const;
export const PANEL_AGENT_TRANSCRIPT_PREFIX = "ruvo-studio:panel-agent-transcript-open:";
export const panelAgentTranscriptKey = (subagentId: string) =>
  PANEL_AGENT_TRANSCRIPT_PREFIX + subagentId;

// Folder names are case-sensitive here: "/p/A" and "/p/a" are two projects with two team lists.
const teamSuffix = (folder: string) => encodeURIComponent(folder);
export const parallelTeamsKey = (folder: string) => `velmo:parallel-teams:v2:${teamSuffix(folder)}`;
export const legacyParallelTeamKey = (folder: string) =>
  `velmo:parallel-team:v1:${teamSuffix(folder)}`;
export const dismissedUpdateKey = (version: string) => KEY_DISMISSED_UPDATE_PREFIX + version;
