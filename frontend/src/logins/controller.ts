// One vendor login at a time: start (cancelling the one before), the
// status asked every 1.2 s (one request in flight) until done, the user's
// answer passed straight through, cancel, and the cancel on close. The
// answer the user types is never kept here. Single-threaded.
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import type { ProviderLoginStatus } from "./commands";
import { LOGIN_VENDORS } from "./texts";

export const POLL_MS = 1200;

export interface LoginState {
  provider: string;
  login: ProviderLoginStatus | null;
  starting: boolean;
  sending: boolean;
  error: string | null;
}

export interface LoginDeps {
  start(provider: string): Promise<ProviderLoginStatus>;
  status(id: string): Promise<ProviderLoginStatus>;
  input(id: string, value: string): Promise<ProviderLoginStatus>;
  cancel(id: string): Promise<unknown>;
  /** Asks the model list again (after the first success). */
  refreshModels(): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export class LoginController {
  // Written here alone; other features read `state`.
  private readonly store: Store<LoginState> = createStore<LoginState>({
    provider: LOGIN_VENDORS[0].id,
    login: null,
    starting: false,
    sending: false,
    error: null,
  });

  get state(): ReadonlyStore<LoginState> {
    return this.store;
  }

  private closed = false;
  private timer: unknown = null;
  private polling = false;
  private refreshedFor: string | null = null;

  constructor(private readonly deps: LoginDeps) {}

  private patch(p: Partial<LoginState>) {
    this.store.set((s) => ({ ...s, ...p }));
  }

  /** Whether a login runs (the vendor choice is locked meanwhile). */
  get running(): boolean {
    const s = this.state.get();
    return s.starting || (s.login !== null && !s.login.done);
  }

  choose(provider: string): void {
    if (!this.running) this.patch({ provider });
  }

  private apply(status: ProviderLoginStatus): void {
    const cur = this.state.get().login;
    if (!cur || cur.id !== status.id) return;
    this.patch({ login: status });
    if (status.success && this.refreshedFor !== status.id) {
      this.refreshedFor = status.id;
      this.deps.refreshModels();
    }
    if (status.done) this.stopPolling();
    else this.schedule();
  }

  private stopPolling(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  /** Asks for the status after the pause, unless a request is in flight or nothing runs. */
  private schedule(): void {
    const login = this.state.get().login;
    if (this.timer !== null || this.polling || this.closed || !login || login.done) return;
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      void this.poll();
    }, POLL_MS);
  }

  private async poll(): Promise<void> {
    const login = this.state.get().login;
    if (!login || login.done || this.closed) return;
    this.polling = true;
    let status: ProviderLoginStatus | null = null;
    let failure: string | null = null;
    try {
      status = await this.deps.status(login.id);
    } catch (err) {
      failure = errorText(err);
    }
    this.polling = false;
    // A login started or cancelled meanwhile: this answer is not its own.
    if (this.state.get().login?.id !== login.id) return this.schedule();
    if (status) {
      this.patch({ error: null });
      this.apply(status);
    } else {
      this.patch({ error: failure });
      this.schedule();
    }
  }

  /** Starts a login for the chosen vendor, cancelling the one before. */
  async start(): Promise<void> {
    if (this.state.get().starting) return;
    this.closed = false;
    const previous = this.state.get().login;
    this.stopPolling();
    this.patch({ starting: true, error: null, login: null });
    if (previous) await this.deps.cancel(previous.id).catch(() => {});
    let status: ProviderLoginStatus;
    try {
      status = await this.deps.start(this.state.get().provider);
    } catch (err) {
      this.patch({ starting: false, error: errorText(err) });
      return;
    }
    if (this.closed) {
      this.patch({ starting: false });
      await this.deps.cancel(status.id).catch(() => {});
      return;
    }
    this.patch({ starting: false, login: status });
    this.apply(status);
  }

  /** Hands the typed answer to the login as it is; the caller clears its field. */
  async send(value: string): Promise<void> {
    const login = this.state.get().login;
    if (!login || login.done || value.trim() === "") return;
    this.patch({ sending: true, error: null });
    try {
      const status = await this.deps.input(login.id, value);
      this.patch({ sending: false });
      this.apply(status);
    } catch (err) {
      this.patch({ sending: false, error: errorText(err) });
    }
  }

  /** Cancels and forgets the login. */
  async cancel(): Promise<void> {
    const login = this.state.get().login;
    this.stopPolling();
    this.patch({ login: null, error: null });
    if (!login) return;
    try {
      await this.deps.cancel(login.id);
    } catch (err) {
      this.patch({ error: errorText(err) });
    }
  }

  /** The dialog closed: a login still registered is cancelled; one still starting is cancelled when it answers. */
  close(): void {
    this.closed = true;
    const login = this.state.get().login;
    this.stopPolling();
    this.patch({ login: null, error: null });
    if (login) void this.deps.cancel(login.id).catch(() => {});
  }
}
