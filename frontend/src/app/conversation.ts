// The conversation's page services: what a click on a path or an address in
// a message opens (the files panel and the preview attach to it when they
// start), and the composer's services over the page's host adapter.
import { MAX_PDF_PAGES } from "../composer/attachments";
import type { ComposerHost } from "../composer/host";
import { extractPdfText } from "../composer/pdf";
import type { DroppedPromptFile } from "../contract/commands.gen";
import { MessageLinks } from "../display/links";
import { onDragEvents, readDroppedFile } from "../host/services";
import { whenPageHidden } from "../save";
import type { FeedbackCenter } from "../shell/feedback";
import { pageStore } from "../storage/local";
import { loadPdfLib } from "../ui/pdf";
import type { PageHost } from "./host";

export interface ConversationFeature {
  messageLinks: MessageLinks;
  composerHost: ComposerHost;
}

/**
 * How long after its frame a typed draft waits before it is stored: the keys
 * typed meanwhile go into the same store. Each store is a local-storage write
 * the network process answers, which would otherwise cost the page's thread
 * as much again as the key itself when keys come faster than frames. Hiding
 * or leaving the page stores at once.
 */
const DRAFT_STORE_PAUSE_MS = 100;

/** Builds the message links and the composer's host. Page thread; once per page. */
export function buildConversation(host: PageHost, feedback: FeedbackCenter): ConversationFeature {
  const messageLinks = new MessageLinks({
    invoke: host.invoke,
    openExternal: (url) => host.bridge.openExternal(url),
    warn: (message) => feedback.show("warning", message),
  });
  return { messageLinks, composerHost: composerHost(host, feedback) };
}

function composerHost(host: PageHost, feedback: FeedbackCenter): ComposerHost {
  return {
    store: pageStore(),
    now: () => host.now(),
    afterFrame: (fn) => {
      let timer: unknown;
      const frame = requestAnimationFrame(() => {
        timer = host.timers.setTimer(fn, DRAFT_STORE_PAUSE_MS);
      });
      return () => {
        cancelAnimationFrame(frame);
        host.timers.clearTimer(timer);
      };
    },
    onHide: (fn) => whenPageHidden(fn),
    newId: () => host.uuid(),
    desktop: () => host.desktop(),
    invoke: (name, args) => host.invoke(name, args),
    onDrag: (handler) => onDragEvents(host.bridge, handler),
    readDropped: (path) => readDroppedFile<DroppedPromptFile>(host.bridge, path),
    extractPdf: async (bytes) => extractPdfText(await loadPdfLib(), bytes, MAX_PDF_PAGES),
    beginAction: () => feedback.beginAction(),
  };
}
