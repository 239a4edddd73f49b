// Tells the files panel to read the project again: the key grows whenever a
// step of a tool that may change files finished in the running turn.
import type { ActivityStep } from "../agent/state";
import { createStore, type Store } from "../ui/store";
import { isFileChangingTool } from "./activity";

/** Grows by one per refresh the files panel should make. Page thread only. */
export const filesRefreshKey: Store<number> = createStore(0);

export class FileChangeWatch {
  private readonly seen = new Set<string>();

  /** Follows the live steps; bumps `filesRefreshKey` once per newly finished file-changing step. Page thread only. */
  update(steps: readonly ActivityStep[], key: Store<number> = filesRefreshKey): void {
    let changed = false;
    for (const s of steps) {
      if (s.state !== "done" || this.seen.has(s.id) || !isFileChangingTool(s.toolName)) continue;
      this.seen.add(s.id);
      changed = true;
    }
    if (changed) key.set((k) => k + 1);
  }
}
