// Public interface of the host bridge. Every screen reaches the back end
// through `invokeCommand` and hears the agent through `subscribeRuntimeEvents`.
import { Bridge, browserEnv, type RuntimeEventHandlers, type Unsubscribe } from "./bridge";

export { Bridge, browserEnv, stderrPayload, RUNTIME_EVENTS } from "./bridge";
export type {
  BridgeEnv,
  EventHandler,
  HostObject,
  RuntimeEventHandlers,
  SocketLike,
  Unsubscribe,
} from "./bridge";
export { companionBaseAddress, portOf, type PageLocation } from "./companion";
export * from "./services";
export * as hostTexts from "./texts";

/** The page's bridge; reads the page's globals on every call. */
export const bridge = new Bridge(browserEnv());

export const isDesktop = (): boolean => bridge.isDesktop();
export const invokeCommand = <T = unknown>(
  name: string,
  args?: Record<string, unknown>,
): Promise<T> => bridge.invokeCommand<T>(name, args);
export const subscribeRuntimeEvents = (handlers: RuntimeEventHandlers): Promise<Unsubscribe> =>
  bridge.subscribeRuntimeEvents(handlers);
export const openExternal = (url: string): Promise<void> => bridge.openExternal(url);
export const openUrl = (url: string): Promise<void> => bridge.openUrl(url);
