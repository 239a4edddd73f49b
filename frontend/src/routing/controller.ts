// Auto routing for the page: the preferences (read once, written on save),
// the decision history, the last rankings catalogue, the routed send and,
// outside the desktop window, the workers' routing rules. Single-threaded.
import type { SessionState } from "../agent/state";
import { isConnected } from "../agent/state";
import type { AutoRouteDecision, BenchmarkReply } from "../contract/commands.gen";
import type { ModelEntry } from "../models/model";
import {
  addRouteDecision,
  readAutoRouting,
  readRouteHistory,
  writeAutoRouting,
  type AutoRoutingSettings,
  type KeyValueStore,
  type RouteDecision,
} from "../storage";
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import { readCatalog, type BenchmarkCatalog } from "./rank";
import { sendWithRouting } from "./send";
import * as T from "./texts";

export type RankingsRefresh = false | "if-stale" | "force";

export interface RoutingDeps<I> {
  session: ReadonlyStore<SessionState>;
  /** The models the session offers now. */
  models(): ModelEntry[];
  classify(request: {
    prompt: string;
    confidenceThreshold: number;
    fallbackModel: string;
  }): Promise<AutoRouteDecision>;
  benchmarks(refresh: RankingsRefresh): Promise<BenchmarkReply>;
  setModel(provider: string, id: string): Promise<void>;
  setThinking(level: string): Promise<void>;
  sendPrompt(prompt: string, images: I): Promise<void>;
  /** Only outside the desktop window: hands the rules to the parallel workers. */
  workerRouting:
    ((request: AutoRoutingSettings & { defaultModel: string }) => Promise<unknown>) | null;
  warn(text: string): void;
  newId(): string;
  now(): number;
  store?: KeyValueStore | null;
}

export interface RoutingState {
  prefs: AutoRoutingSettings;
  history: RouteDecision[];
  catalog: BenchmarkCatalog | null;
  stale: boolean;
  /** The rankings' own error as the back end reported it. */
  catalogError: string | null;
}

export class RoutingController<I> {
  private readonly own: Store<RoutingState>;
  get state(): ReadonlyStore<RoutingState> {
    return this.own;
  }

  constructor(private readonly deps: RoutingDeps<I>) {
    this.own = createStore<RoutingState>({
      prefs: readAutoRouting(deps.store),
      history: readRouteHistory(deps.store),
      catalog: null,
      stale: false,
      catalogError: null,
    });
  }

  /** Writes the preferences; false when storage refused them. */
  save(prefs: AutoRoutingSettings): boolean {
    const ok = writeAutoRouting(prefs, this.deps.store);
    this.own.set((s) => ({ ...s, prefs: readAutoRouting(this.deps.store) }));
    return ok;
  }

  /** Asks for the rankings; keeps the last catalogue when the answer has none. Rejects with the failure. */
  async loadRankings(refresh: RankingsRefresh): Promise<BenchmarkReply> {
    const reply = await this.deps.benchmarks(refresh);
    const catalog = readCatalog(reply.catalog);
    this.own.set((s) => ({
      ...s,
      catalog: catalog ?? s.catalog,
      stale: reply.stale,
      catalogError: reply.error ?? null,
    }));
    return reply;
  }

  /** Follows the session for the workers' rules (outside the desktop window); returns the undo. */
  start(): () => void {
    return this.deps.workerRouting ? this.followWorkers() : () => {};
  }

  async send(prompt: string, images: I, classificationText: string): Promise<void> {
    let { prefs, catalog } = this.state.get();
    // Routing by ranking before the dialog was opened this run: the saved catalogue.
    if (prefs.enabled && prefs.selectionMode === "benchmark" && !catalog) {
      await this.loadRankings(false).catch(() => {});
      ({ prefs, catalog } = this.state.get());
    }
    const session = this.deps.session.get().session;
    return sendWithRouting(
      {
        prefs,
        catalog,
        models: prefs.enabled ? this.deps.models() : [],
        current: { model: session?.model ?? null, thinkingLevel: session?.thinkingLevel ?? "auto" },
        classify: (prompt) =>
          this.deps.classify({
            prompt,
            confidenceThreshold: prefs.confidenceThreshold,
            fallbackModel: prefs.classifierFallbackModel,
          }),
        setModel: this.deps.setModel,
        setThinking: this.deps.setThinking,
        send: this.deps.sendPrompt,
        record: (d) => this.record(d),
        warn: this.deps.warn,
        newId: this.deps.newId,
        now: this.deps.now,
      },
      prompt,
      images,
      classificationText,
    );
  }

  private record(d: RouteDecision): void {
    addRouteDecision(d, this.deps.store);
    this.own.set((s) => ({ ...s, history: readRouteHistory(this.deps.store) }));
  }

  /** Sends the rules whenever the preferences, the connection or the current model change while connected. */
  private followWorkers(): () => void {
    let last = "";
    const check = () => {
      const s = this.deps.session.get();
      const m = s.session?.model;
      const defaultModel = m?.provider && m.id ? `${m.provider}/${m.id}` : "";
      const prefs = this.state.get().prefs;
      const key = isConnected(s.status) ? JSON.stringify([prefs, defaultModel]) : "";
      if (key === last) return;
      last = key;
      if (!key) return;
      this.deps.workerRouting!({ ...prefs, defaultModel }).catch((err) => {
        if (this.state.get().prefs.enabled) this.deps.warn(T.WORKERS_FAILED(errorText(err)));
      });
    };
    const a = this.deps.session.subscribe(check);
    const b = this.own.subscribe(check);
    check();
    return () => {
      a();
      b();
    };
  }
}
