// The vendor usage result for the run: asked when the agent is found, every
// 120 s while the page is visible, on focus and on becoming visible (none
// forced), after a running turn ends and on "Atualizar uso" (forced). The
// back end serialises the queries and keeps its own cache; here one request
// runs at a time and a request meanwhile runs once when it ends, forced if
// either was. A failure keeps the last result and shows its error.
// The local model usage history is read and cleared here too. Single-threaded.
import type { VendorUsageResult } from "../contract/commands.gen";
import type { UsageRecord } from "../storage/models";
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";

export const USAGE_POLL_MS = 120_000;

export interface UsageState {
  result: VendorUsageResult | null;
  loading: boolean;
  error: string | null;
  history: UsageRecord[];
}

export interface UsageDeps {
  fetch(force: boolean): Promise<VendorUsageResult>;
  readHistory(): UsageRecord[];
  clearHistory(): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  visible(): boolean;
}

export class UsageController {
  // Written here alone; other features read `state`.
  private readonly store: Store<UsageState>;
  private inFlight = false;
  private pending: boolean | null = null;
  private timer: unknown = null;

  constructor(private readonly deps: UsageDeps) {
    this.store = createStore<UsageState>({
      result: null,
      loading: false,
      error: null,
      history: deps.readHistory(),
    });
  }

  get state(): ReadonlyStore<UsageState> {
    return this.store;
  }

  /** Starts the poll; the returned function stops it. */
  start(): () => void {
    this.timer ??= this.deps.setInterval(() => {
      if (this.deps.visible()) this.refresh(false);
    }, USAGE_POLL_MS);
    return () => {
      if (this.timer !== null) this.deps.clearInterval(this.timer);
      this.timer = null;
    };
  }

  /** Asks for the usage; never rejects. */
  refresh(force: boolean): void {
    if (this.inFlight) {
      this.pending = (this.pending ?? false) || force;
      return;
    }
    void this.run(force);
  }

  private async run(force: boolean): Promise<void> {
    this.inFlight = true;
    this.store.set((s) => ({ ...s, loading: true }));
    try {
      const result = await this.deps.fetch(force);
      this.store.set((s) => ({ ...s, result, error: null }));
    } catch (err) {
      this.store.set((s) => ({ ...s, error: errorText(err) }));
    } finally {
      this.inFlight = false;
      this.store.set((s) => ({ ...s, loading: false }));
      const next = this.pending;
      this.pending = null;
      if (next !== null) this.refresh(next);
    }
  }

  /** Reads the local history again (after a turn or a Builder batch added records). */
  reloadHistory(): void {
    this.store.set((s) => ({ ...s, history: this.deps.readHistory() }));
  }

  clearHistory(): void {
    this.deps.clearHistory();
    this.store.set((s) => ({ ...s, history: [] }));
  }
}
