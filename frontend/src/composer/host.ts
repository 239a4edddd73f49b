// What the composer takes from the page: local storage, the clock, frames,
// ids, the back end's commands, the window's drop and hide events, the PDF
// reader and the action banner. The wiring builds the page's own set once
// over its host adapter; tests hand in their own.
import type { Unsubscribe } from "../host";
import type { DragEvent } from "../host/services";
import type { KeyValueStore } from "../storage/local";
import type { AttachmentReadDeps } from "./attachments";
import type { DroppedPromptFile } from "../contract/commands.gen";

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
