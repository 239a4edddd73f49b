// The model list of the connected session, the favourites and the model
// change. The list is asked for when the agent becomes connected with a
// known session and again whenever the agent's session id or file
// changes; only the newest request's answer or error applies; the list
// empties when the agent is no longer connected. Single-threaded.
import type { SessionState } from "../agent/state";
import { isConnected } from "../agent/state";
import {
  readModelFavorites,
  writeModelFavorites,
  writeSessionModelChoice,
  type KeyValueStore,
} from "../storage";
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import { offeredModels, readModelEntries, type ModelEntry } from "./model";

export interface ModelsState {
  /** The latest list as read (entries only). */
  list: ModelEntry[];
  loading: boolean;
  error: string | null;
  /** A model change in flight. */
  changing: boolean;
  favorites: string[];
}

export interface ModelsDeps {
  session: ReadonlyStore<SessionState>;
  getAvailableModels(): Promise<unknown[]>;
  changeModel(provider: string, modelId: string): Promise<void>;
  /** The catalogue session the picked model is remembered for. */
  currentSessionId(): string | null;
  store?: KeyValueStore | null;
}

const listKey = (s: SessionState): string | null =>
  isConnected(s.status) && s.session
    ? `${s.session.sessionId ?? ""}\u0000${s.session.sessionFile ?? ""}`
    : null;

export class ModelsController {
  // Written here alone; other features read `state`.
  private readonly own: Store<ModelsState>;

  get state(): ReadonlyStore<ModelsState> {
    return this.own;
  }

  private request = 0;
  private lastKey: string | null = null;
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly deps: ModelsDeps) {
    this.own = createStore<ModelsState>({
      list: [],
      loading: false,
      error: null,
      changing: false,
      favorites: readModelFavorites(this.store),
    });
  }

  private get store() {
    return this.deps.store;
  }

  /** Follows the session; returns the unsubscribe. */
  start(): () => void {
    this.unsubscribe ??= this.deps.session.subscribe((s) => this.onSession(s));
    this.onSession(this.deps.session.get());
    return () => {
      this.unsubscribe?.();
      this.unsubscribe = null;
    };
  }

  private onSession(s: SessionState): void {
    const key = listKey(s);
    if (key === this.lastKey) return;
    this.lastKey = key;
    if (key === null) {
      this.request++;
      this.own.set((m) => ({ ...m, list: [], loading: false, error: null }));
      return;
    }
    void this.refresh();
  }

  /** Asks for the list again; an older answer arriving later is ignored. */
  async refresh(): Promise<void> {
    const n = ++this.request;
    this.own.set((m) => ({ ...m, loading: true, error: null }));
    try {
      const list = readModelEntries(await this.deps.getAvailableModels());
      if (n === this.request) this.own.set((m) => ({ ...m, list, loading: false }));
    } catch (err) {
      if (n === this.request)
        this.own.set((m) => ({ ...m, loading: false, error: errorText(err) }));
    }
  }

  /** The models to offer: the list plus the session's current model. */
  offered(): ModelEntry[] {
    return offeredModels(this.state.get().list, this.deps.session.get().session?.model);
  }

  /** Adds or removes a favourite and saves at once (a failed write is not reported). */
  toggleFavorite(key: string): void {
    const now = this.state.get().favorites;
    const favorites = now.includes(key) ? now.filter((k) => k !== key) : [...now, key];
    this.own.set((m) => ({ ...m, favorites }));
    writeModelFavorites(favorites, this.store);
  }

  /** Changes the session's model; on success remembers it for the catalogue session. Rejects with the failure. */
  async pick(m: ModelEntry): Promise<void> {
    if (this.state.get().changing) return;
    this.own.set((s) => ({ ...s, changing: true, error: null }));
    try {
      await this.deps.changeModel(m.provider, m.id);
      const sessionId = this.deps.currentSessionId();
      if (sessionId)
        writeSessionModelChoice(sessionId, { provider: m.provider, id: m.id }, this.store);
      this.own.set((s) => ({ ...s, changing: false }));
    } catch (err) {
      this.own.set((s) => ({ ...s, changing: false, error: errorText(err) }));
      throw err;
    }
  }
}
