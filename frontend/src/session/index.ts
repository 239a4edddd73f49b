// Public interface of the session controller: the state the screens read and
// the operations they call.
export {
  SessionController,
  SupersededError,
  TIMEOUTS,
  RECONNECT_DELAY_MS,
  MAX_RECONNECTS,
  type Attachment,
  type ConnectRequest,
  type ControllerDeps,
} from "./controller";
export { RuntimePool, type PooledRuntime } from "./pool";
export {
  initialSessionState,
  isConnected,
  type ActivityStep,
  type AgentSessionState,
  type SessionState,
  type SessionStatus,
  type UiRequest,
} from "./state";
export { dialogTitle, initialValue, selectOptions, type UiAnswer } from "./uiRequests";
export type { TokenRecord } from "./frames";
export * as sessionTexts from "./texts";
export { connectionPending, shownStatus } from "./pending";
export {
  SessionOpener,
  chooseSession,
  type AutoPhase,
  type CatalogProject,
  type CatalogSession,
  type CurrentSession,
  type OpenerDeps,
} from "./opener";
