// The pool of live runtimes: one per catalogue session, so leaving a session
// never stops its agent. A runtime leaves the pool only when it ends.
import { createStore, type Store } from "../ui/store";

export interface PooledRuntime {
  generation: number;
  ready: boolean;
}

const ENDED = new Set(["exited", "error", "superseded"]);

export class RuntimePool {
  private readonly bySession = new Map<string, PooledRuntime>();
  private readonly statusByGeneration = new Map<number, string>();
  /** Generations whose agent is in a turn; the sidebar marks their projects. */
  readonly working: Store<ReadonlySet<number>> = createStore<ReadonlySet<number>>(new Set());

  /** The runtime kept for `sessionId`, if any. */
  get(sessionId: string): PooledRuntime | undefined {
    return this.bySession.get(sessionId);
  }

  /** Enters a freshly started runtime for `sessionId` (replacing the entry, never stopping it). */
  put(sessionId: string, generation: number): void {
    this.bySession.set(sessionId, { generation, ready: false });
  }

  drop(sessionId: string): void {
    this.bySession.delete(sessionId);
  }

  /** The agent of `generation` sent its ready frame. */
  markReady(generation: number): void {
    for (const entry of this.bySession.values())
      if (entry.generation === generation) entry.ready = true;
  }

  /** The catalogue session a generation was started for; null when none. */
  sessionOf(generation: number): string | null {
    for (const [id, entry] of this.bySession) if (entry.generation === generation) return id;
    return null;
  }

  lastStatus(generation: number): string | undefined {
    return this.statusByGeneration.get(generation);
  }

  /** Every status event of any runtime; an ended runtime leaves the pool and the working set. */
  reportStatus(generation: number, status: string): void {
    this.statusByGeneration.set(generation, status);
    if (!ENDED.has(status)) return;
    for (const [id, entry] of [...this.bySession])
      if (entry.generation === generation) this.bySession.delete(id);
    this.setWorking(generation, false);
  }

  /** A runtime's turn started or ended. */
  setWorking(generation: number, busy: boolean): void {
    const current = this.working.get();
    if (current.has(generation) === busy) return;
    const next = new Set(current);
    if (busy) next.add(generation);
    else next.delete(generation);
    this.working.set(next);
  }
}
