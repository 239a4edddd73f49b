// The one way the display hands text to the composer (selection actions and
// example prompts). The composer subscribes and takes each request once: a
// new `id` means a new request, even for the same text twice.
import { createStore, type Store } from "../ui/store";

export interface ComposerInsertRequest {
  /** Grows by one per request. */
  id: number;
  /** The text to put into the composer's draft. */
  text: string;
}

/** The latest request, or null before the first. Page thread only. */
export const composerInsert: Store<ComposerInsertRequest | null> =
  createStore<ComposerInsertRequest | null>(null);

/** Asks the composer to take `text`; blank texts are ignored. Page thread only. */
export function requestComposerInsert(text: string): void {
  if (text.trim() === "") return;
  composerInsert.set((prev) => ({ id: (prev?.id ?? 0) + 1, text }));
}
