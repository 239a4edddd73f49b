// The file editor's unsaved edits as the opener and the catalogue actions see
// them. The wiring makes one link; the editor provides its state while it is
// on the page; until one does, no file can hold unsaved edits and the guard
// lets every action through.
import type { UnsavedFiles } from "./actions";

export class UnsavedFilesLink implements UnsavedFiles {
  private provider: UnsavedFiles | null = null;

  /** The editor provides its state here (null when it goes away). Page thread. */
  provide(files: UnsavedFiles | null): void {
    this.provider = files;
  }

  /** Asks the provided editor at each call; null ("nothing unsaved") without one. */
  unsavedFileName(): string | null {
    return this.provider?.unsavedFileName() ?? null;
  }

  showFileView(): void {
    this.provider?.showFileView();
  }
}
