// The "Modo automático" dialog's working state: a copy of the preferences
// written only on save, the router key's status, the key being typed (held
// only until the back end answers, cleared on close), the last test and
// the rankings. Single-threaded.
import type { AutoRouteDecision, AutoRouterStatus, BenchmarkReply } from "../contract/commands.gen";
import type { ModelEntry } from "../models/model";
import type { AutoRoutingSettings } from "../storage/routing";
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import type { RankingsRefresh, RoutingState } from "./controller";
import { blockingSteps, providersOf } from "./model";
import * as T from "./texts";

export interface RoutingDialogDeps {
  routing: {
    readonly state: ReadonlyStore<RoutingState>;
    save(prefs: AutoRoutingSettings): boolean;
    loadRankings(refresh: RankingsRefresh): Promise<BenchmarkReply>;
  };
  models(): ModelEntry[];
  status(): Promise<AutoRouterStatus>;
  saveKey(key: string): Promise<AutoRouterStatus>;
  removeKey(): Promise<AutoRouterStatus>;
  test(): Promise<AutoRouteDecision>;
}

export type Note = { ok: boolean; text: string } | null;

export interface RoutingDialogState {
  draft: AutoRoutingSettings;
  status: AutoRouterStatus;
  key: string;
  busy: "key" | "remove" | "test" | "rankings" | null;
  keyNote: Note;
  lastTest: string | null;
  refreshError: string | null;
  saved: Note;
  search: string;
}

const UNKNOWN: AutoRouterStatus = { configured: false, source: null, storageAvailable: false };

export class RoutingDialogController {
  private readonly own: Store<RoutingDialogState>;
  get state(): ReadonlyStore<RoutingDialogState> {
    return this.own;
  }

  constructor(private readonly deps: RoutingDialogDeps) {
    this.own = createStore<RoutingDialogState>(this.fresh());
  }

  /** The saved preferences, history and rankings. */
  get routing(): ReadonlyStore<RoutingState> {
    return this.deps.routing.state;
  }

  private fresh(): RoutingDialogState {
    return {
      draft: this.deps.routing.state.get().prefs,
      status: UNKNOWN,
      key: "",
      busy: null,
      keyNote: null,
      lastTest: null,
      refreshError: null,
      saved: null,
      search: "",
    };
  }

  private patch(p: Partial<RoutingDialogState>): void {
    this.own.set((s) => ({ ...s, ...p }));
  }

  /** Reads the status, then the rankings ("if-stale" when a key is configured). */
  async open(): Promise<void> {
    this.own.set(this.fresh());
    const status = await this.deps.status().catch(() => UNKNOWN);
    this.patch({ status });
    await this.deps.routing.loadRankings(status.configured ? "if-stale" : false).catch(() => {});
  }

  /** Forgets the typed key: it lives no longer than the dialog. */
  close(): void {
    this.patch({ key: "" });
  }

  edit(p: Partial<AutoRoutingSettings>): void {
    this.own.set((s) => ({ ...s, draft: { ...s.draft, ...p }, saved: null }));
  }

  /** "Um provedor" takes the first provider in order when none is chosen yet. */
  setScope(scope: AutoRoutingSettings["scope"]): void {
    const d = this.state.get().draft;
    const provider =
      scope === "provider" && !d.provider ? (providersOf(this.deps.models())[0] ?? "") : d.provider;
    this.edit({ scope, provider });
  }

  setKey(key: string): void {
    this.patch({ key });
  }
  setSearch(search: string): void {
    this.patch({ search });
  }

  steps(): string[] {
    const s = this.state.get();
    return blockingSteps(
      s.draft,
      s.status.configured,
      this.deps.models(),
      this.deps.routing.state.get().catalog,
    );
  }

  private async run(
    busy: NonNullable<RoutingDialogState["busy"]>,
    work: () => Promise<Partial<RoutingDialogState>>,
    failure: (err: unknown) => Partial<RoutingDialogState>,
  ): Promise<void> {
    if (this.state.get().busy) return;
    this.patch({ busy, keyNote: null });
    try {
      this.patch({ ...(await work()), busy: null });
    } catch (err) {
      this.patch({ ...failure(err), busy: null });
    }
  }

  saveKey(): Promise<void> {
    const key = this.state.get().key;
    return this.run(
      "key",
      async () => {
        const status = await this.deps.saveKey(key);
        return { status, key: "", keyNote: { ok: true, text: T.KEY_SAVED } };
      },
      // The key is dropped on failure too: the page holds it only while asking.
      (err) => ({ key: "", keyNote: { ok: false, text: errorText(err) || T.KEY_SAVE_FAILED } }),
    );
  }

  removeKey(): Promise<void> {
    return this.run(
      "remove",
      async () => ({
        status: await this.deps.removeKey(),
        lastTest: null,
        keyNote: { ok: true, text: T.REMOVED },
      }),
      (err) => ({ keyNote: { ok: false, text: errorText(err) || T.REMOVE_FAILED } }),
    );
  }

  test(): Promise<void> {
    return this.run(
      "test",
      async () => {
        const d = await this.deps.test();
        return {
          keyNote: { ok: true, text: T.TEST_OK },
          lastTest: T.lastTestLine(d.tier, d.inputTokens, d.costUsd, d.durationMs),
        };
      },
      (err) => ({ keyNote: { ok: false, text: errorText(err) || T.TEST_FAILED } }),
    );
  }

  refreshRankings(): Promise<void> {
    return this.run(
      "rankings",
      async () => {
        const r = await this.deps.routing.loadRankings("force");
        return { refreshError: r.error && r.catalog ? r.error : null };
      },
      (err) => ({ refreshError: errorText(err) }),
    );
  }

  /** Writes the copy; refused while enabled with a step left. */
  save(): void {
    const { draft } = this.state.get();
    if (draft.enabled && this.steps().length) return;
    const ok = this.deps.routing.save(draft);
    this.patch({
      saved: ok
        ? { ok: true, text: draft.enabled ? T.SAVED_ON : T.SAVED_OFF }
        : { ok: false, text: T.SAVE_FAILED },
    });
  }
}
