// The file editor's unsaved edits as the catalogue actions see them. The
// editor provides its state when it mounts; until one does, no file can hold
// unsaved edits and the guard lets every action through.
import type { UnsavedFiles } from "./actions";

let provider: UnsavedFiles | null = null;

/** The editor registers its state here (null when it goes away). Page thread. */
export function provideUnsavedFiles(files: UnsavedFiles | null): void {
  provider = files;
}

/** Asks the registered editor at each call; null ("nothing unsaved") without one. */
export const unsavedFiles: UnsavedFiles = {
  unsavedFileName: () => provider?.unsavedFileName() ?? null,
  showFileView: () => provider?.showFileView(),
};
