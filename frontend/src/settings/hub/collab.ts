// The companion's "Acesso pelo celular" preference: read when the hub
// opens, saved on request.
import { createStore, type ReadonlyStore, type Store } from "../../ui/store";
import type { CollabMode } from "./texts";
import { errorText } from "../../host/errors";

export interface CollabDeps {
  read: (binary: string | null) => Promise<unknown>;
  save: (mode: CollabMode, binary: string | null) => Promise<unknown>;
}

export interface CollabState {
  phase: "idle" | "reading" | "ready" | "saving" | "saved" | "failed";
  mode: CollabMode;
  error: string | null;
  /** The failure was of the reading: the retry reads again. */
  readFailed: boolean;
}

const MODES: readonly CollabMode[] = ["off", "view", "control"];
export const asCollabMode = (v: unknown): CollabMode =>
  MODES.includes(v as CollabMode) ? (v as CollabMode) : "off";

export class CollabPreference {
  // Written here alone; other features read `state`.
  private readonly store: Store<CollabState> = createStore<CollabState>({
    phase: "idle",
    mode: "off",
    error: null,
    readFailed: false,
  });

  get state(): ReadonlyStore<CollabState> {
    return this.store;
  }

  private generation = 0;

  constructor(private readonly deps: CollabDeps) {}

  async read(binary: string | null): Promise<void> {
    const gen = ++this.generation;
    this.store.set((s) => ({ ...s, phase: "reading", error: null, readFailed: false }));
    try {
      const mode = asCollabMode(await this.deps.read(binary));
      if (gen === this.generation) this.store.set((s) => ({ ...s, phase: "ready", mode }));
    } catch (err) {
      if (gen === this.generation)
        this.store.set((s) => ({ ...s, phase: "failed", error: errorText(err), readFailed: true }));
    }
  }

  choose(mode: CollabMode): void {
    this.store.set((s) => ({ ...s, mode, phase: s.phase === "saved" ? "ready" : s.phase }));
  }

  async save(binary: string | null): Promise<void> {
    const gen = ++this.generation;
    const mode = this.state.get().mode;
    this.store.set((s) => ({ ...s, phase: "saving", error: null }));
    try {
      const reply = await this.deps.save(mode, binary);
      const saved =
        typeof reply === "object" && reply !== null
          ? asCollabMode((reply as { mode?: unknown }).mode)
          : mode;
      if (gen === this.generation) this.store.set((s) => ({ ...s, phase: "saved", mode: saved }));
    } catch (err) {
      if (gen === this.generation)
        this.store.set((s) => ({
          ...s,
          phase: "failed",
          error: errorText(err),
          readFailed: false,
        }));
    }
  }
}
