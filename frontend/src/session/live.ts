// The page's one controller and session opener, wired to the host bridge.
import { unsavedFiles } from "../catalog-actions/unsavedFiles";
import { bridge } from "../host";
import { flushWhenHidden } from "../save";
import { readCatalogPreferences } from "../storage/catalog";
import { addModelUsage, readSessionModelPreferences } from "../storage/models";
import { feedback } from "../shell/feedback";
import { SessionController } from "./controller";
import { SessionOpener } from "./opener";

export const controller = new SessionController({
  invoke: (command, args) => bridge.invokeCommand(command, args),
  subscribe: (handlers) => bridge.subscribeRuntimeEvents(handlers),
  openUrl: (url) => bridge.openUrl(url),
  isPageVisible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
  onTokenRecord: (record) => void addModelUsage([record]),
});

export const opener = new SessionOpener(controller, {
  invoke: (command, args) => bridge.invokeCommand(command, args),
  storedModel: (sessionId) => readSessionModelPreferences()[sessionId] ?? null,
  extraRoots: () => readCatalogPreferences().extraSessionRoots,
  onActionError: (text) => feedback.failAction(text),
  onWarning: (text) => feedback.show("warning", text),
  unsavedFiles,
});

// The save queue lives only in memory: hiding the page is its last chance.
if (typeof document !== "undefined") flushWhenHidden(opener.saves);
