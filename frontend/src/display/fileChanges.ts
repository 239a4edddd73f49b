// Which finished steps of the running turn may have changed the project's
// files: the conversation tells the files panel to read the project again
// once per such step.
import type { ActivityStep } from "../agent/state";
import { isFileChangingTool } from "./activity";

export class FileChangeWatch {
  private readonly seen = new Set<string>();

  /** Follows the live steps; true when a file-changing step finished since the last call. Page thread only. */
  update(steps: readonly ActivityStep[]): boolean {
    let changed = false;
    for (const s of steps) {
      if (s.state !== "done" || this.seen.has(s.id) || !isFileChangingTool(s.toolName)) continue;
      this.seen.add(s.id);
      changed = true;
    }
    return changed;
  }
}
