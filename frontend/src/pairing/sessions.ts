// The phone dialog's list of shared sessions: loads numbered so only the
// newest applies, every 10 s while the page is visible unless a load or a
// link request runs or a generated link is shown; links made on request.
import { createStore, type ReadonlyStore } from "../ui/store";
import { pairKey, readHosts, type CollabHost } from "./model";
import * as T from "./texts";
import { errorText } from "../host/errors";

export const LIST_EVERY_MS = 10_000;

export interface SessionsDeps {
  list(): Promise<unknown>;
  createLink(host: CollabHost, access: "view" | "control"): Promise<unknown>;
  autoStart(): Promise<unknown>;
  copy(text: string): Promise<void>;
  visible(): boolean;
  onVisible(listener: () => void): () => void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface SessionsState {
  hosts: CollabHost[];
  loading: boolean;
  error: string | null;
  selected: string | null;
  linkBusy: boolean;
  link: { url: string; access: "view" | "control" } | null;
  notice: string | null;
}

/** The state line of a session. */
export function hostState(h: Pick<CollabHost, "inputRequired" | "busy">): string {
  if (h.inputRequired) return T.STATE_INPUT;
  if (h.busy === true) return T.STATE_BUSY;
  if (h.busy === false) return T.STATE_IDLE;
  return T.STATE_ACTIVE;
}

export class PhoneSessions {
  private readonly store = createStore<SessionsState>({
    hosts: [],
    loading: false,
    error: null,
    selected: null,
    linkBusy: false,
    link: null,
    notice: null,
  });
  private seq = 0;

  constructor(private readonly deps: SessionsDeps) {}

  get state(): ReadonlyStore<SessionsState> {
    return this.store;
  }

  /** Follows the list while the dialog is open; returns the stop. */
  open(): () => void {
    void this.load();
    const tick = this.deps.setInterval(() => {
      const s = this.store.get();
      if (this.deps.visible() && !s.loading && !s.linkBusy && !s.link) void this.load();
    }, LIST_EVERY_MS);
    const stopVisible = this.deps.onVisible(() => {
      if (this.deps.visible()) void this.load();
    });
    return () => {
      this.deps.clearInterval(tick);
      stopVisible();
      this.seq++;
    };
  }

  async load(): Promise<void> {
    const n = ++this.seq;
    this.patch({ loading: true });
    try {
      const hosts = readHosts(await this.deps.list());
      if (n === this.seq) this.patch({ hosts, loading: false, error: null });
    } catch (e) {
      if (n === this.seq) this.patch({ loading: false, error: errorText(e) });
    }
  }

  select(host: CollabHost | null): void {
    this.patch({ selected: host ? pairKey(host) : null, link: null, notice: null });
  }

  async makeLink(host: CollabHost, access: "view" | "control"): Promise<void> {
    if (this.store.get().linkBusy) return;
    this.patch({ linkBusy: true, link: null, notice: null, error: null });
    try {
      const reply = (await this.deps.createLink(host, access)) as {
        url?: unknown;
        access?: unknown;
      } | null;
      const granted = reply?.access === "control" ? "control" : "view";
      const link = typeof reply?.url === "string" ? { url: reply.url, access: granted } : null;
      this.patch({ linkBusy: false, link } as Partial<SessionsState>);
    } catch (e) {
      this.patch({ linkBusy: false, error: errorText(e) });
    }
  }

  async copyLink(): Promise<void> {
    const link = this.store.get().link;
    if (!link) return;
    try {
      await this.deps.copy(link.url);
      this.patch({ notice: T.COPIED });
    } catch {
      this.patch({ notice: T.COPY_FAILED });
    }
  }

  async autoPublish(): Promise<void> {
    try {
      await this.deps.autoStart();
      this.patch({ notice: T.AUTO_DONE, error: null });
    } catch (e) {
      this.patch({ error: errorText(e) });
      return;
    }
    await this.load();
  }

  private patch(p: Partial<SessionsState>) {
    this.store.set((s) => ({ ...s, ...p }));
  }
}
