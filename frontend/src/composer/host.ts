// What the composer takes from the page: local storage, the clock, frames,
// ids, the command bridge, the window's drop and hide events, the PDF reader
// and the action banner. The wiring builds the page's own set once; tests
// hand in their own.
import type { Bridge, Unsubscribe } from "../host";
import { onDragEvents, readDroppedFile, type DragEvent } from "../host/services";
import { whenPageHidden } from "../save";
import { pageStore, type KeyValueStore } from "../storage/local";
import { MAX_PDF_PAGES, type AttachmentReadDeps } from "./attachments";
import { loadPdfLib } from "../ui/pdf";
import { extractPdfText } from "./pdf";
import type { DroppedPromptFile } from "../contract/commands.gen";
import type { FeedbackCenter } from "../shell/feedback";

export interface ComposerHost {
  store: KeyValueStore | null;
  now: () => number;
  /**
   * Runs `fn` after the next frame has been drawn, once the keys that come
   * in a burst had a moment to join it; answers its canceller.
   */
  afterFrame: (fn: () => void) => () => void;
  /** Runs `fn` whenever the page is hidden or left; answers the remover. */
  onHide: (fn: () => void) => () => void;
  newId: () => string;
  /** The desktop window delivers drops itself; the page then ignores its own drop events. */
  desktop: () => boolean;
  invoke: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  /** Registers the window's drag listener; may throw when the host refuses it. */
  onDrag: (handler: (event: DragEvent) => void) => Unsubscribe;
  /** `read_dropped_prompt_file`: rejects with the host's text (a folder, an expired grant). */
  readDropped: (path: string) => Promise<DroppedPromptFile>;
  extractPdf: AttachmentReadDeps["extractPdf"];
  /** A send starts: the banner of an earlier failed action goes. */
  beginAction: () => void;
}

/**
 * How long after its frame a typed draft waits before it is stored: the keys
 * typed meanwhile go into the same store. Each store is a local-storage write
 * the network process answers, which would otherwise cost the page's thread
 * as much again as the key itself when keys come faster than frames. Hiding
 * or leaving the page stores at once.
 */
const DRAFT_STORE_PAUSE_MS = 100;

/** The page's composer host over `bridge`. UI thread; once per page. */
export function createComposerHost(
  bridge: Bridge,
  feedback: Pick<FeedbackCenter, "beginAction">,
): ComposerHost {
  return {
    store: pageStore(),
    now: () => Date.now(),
    afterFrame: (fn) => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const frame = requestAnimationFrame(() => (timer = setTimeout(fn, DRAFT_STORE_PAUSE_MS)));
      return () => {
        cancelAnimationFrame(frame);
        clearTimeout(timer);
      };
    },
    onHide: (fn) => whenPageHidden(fn),
    newId: () => crypto.randomUUID(),
    desktop: () => bridge.isDesktop(),
    invoke: (name, args) => bridge.invokeCommand(name, args),
    onDrag: (handler) => onDragEvents(bridge, handler),
    readDropped: (path) => readDroppedFile<DroppedPromptFile>(bridge, path),
    extractPdf: async (bytes) => extractPdfText(await loadPdfLib(), bytes, MAX_PDF_PAGES),
    beginAction: () => feedback.beginAction(),
  };
}
