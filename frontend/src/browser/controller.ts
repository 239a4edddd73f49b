// "Navegador IA": the project's managed browser. One action at a time (the
// rest wait their turn); a snapshot every 2.5 s while the browser runs and
// the tab is on screen, without showing busy; answers from before a project
// change are dropped. Registers the browser's MCP entry in the project.
// Runs on the page's single thread.
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import { readPageState, scaleClick, type PageState } from "./model";
import { normaliseUrl } from "./url";

export const SNAPSHOT_MS = 2_500;
export const MCP_ENTRY_NAME = "velmo-browser";

export interface BrowserState {
  root: string | null;
  address: string;
  /** The address's refusal or the last action's failure, under the address field. */
  error: string | null;
  busy: boolean;
  page: PageState | null;
  tools: "idle" | "saving" | "saved";
}

export interface BrowserDeps {
  action(root: string, action: string, args: Record<string, unknown>): Promise<unknown>;
  /** Saves the project-scope stdio entry "velmo-browser". */
  saveEntry(root: string, command: string, args: string[]): Promise<unknown>;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  /** Whether the page is on screen. */
  visible(): boolean;
}

const initial = (root: string | null): BrowserState => ({
  root,
  address: "",
  error: null,
  busy: false,
  page: null,
  tools: "idle",
});

export class BrowserController {
  // Written here alone; other features read `state`.
  private readonly store: Store<BrowserState> = createStore(initial(null));
  private generation = 0;
  private queue: Promise<void> = Promise.resolve();
  private queued = 0;

  constructor(private readonly deps: BrowserDeps) {}

  get state(): ReadonlyStore<BrowserState> {
    return this.store;
  }

  private patch(p: Partial<BrowserState>) {
    this.store.set((s) => ({ ...s, ...p }));
  }

  /** Follows the project folder: a new one starts from nothing. */
  setRoot(root: string | null): void {
    if (root === this.state.get().root) return;
    this.generation++;
    this.store.set(initial(root));
  }

  setAddress(address: string): void {
    this.patch({ address });
  }

  /** Runs `action` after those before it; a silent one does not show busy or failures. */
  private run(action: string, args: Record<string, unknown> = {}, silent = false): Promise<void> {
    const root = this.state.get().root;
    if (root === null) return Promise.resolve();
    const gen = this.generation;
    this.queued++;
    if (!silent) this.patch({ busy: true, error: null });
    const step = async () => {
      try {
        if (gen !== this.generation) return;
        const answer = await this.deps.action(root, action, args);
        if (gen !== this.generation) return;
        const page = readPageState(answer);
        const p: Partial<BrowserState> = { page };
        if (action === "navigate" && page.url !== "" && page.url !== "about:blank")
          p.address = page.url;
        this.patch(p);
      } catch (err) {
        if (gen === this.generation && !silent) this.patch({ error: errorText(err) });
      } finally {
        this.queued--;
        if (gen === this.generation && this.queued === 0) this.patch({ busy: false });
      }
    };
    return (this.queue = this.queue.then(step));
  }

  /** "Abrir": navigates to the normalised address; a refused one sends nothing. */
  open(): Promise<void> {
    const r = normaliseUrl(this.state.get().address);
    if (!r.ok) {
      this.patch({ error: r.error });
      return Promise.resolve();
    }
    return this.run("navigate", { url: r.url });
  }

  back = () => this.run("back");
  reload = () => this.run("reload");
  stop = () => this.run("stop");

  /** A click on the drawn screenshot, sent at the page's scale. */
  click(point: { x: number; y: number }, drawn: { width: number; height: number }): Promise<void> {
    const page = this.state.get().page;
    const at = page ? scaleClick(point, drawn, page) : null;
    return at ? this.run("click", at) : Promise.resolve();
  }

  /** Snapshots while the browser runs, the page is visible and no action waits; returns the stop. */
  watch(): () => void {
    const timer = this.deps.setInterval(() => {
      if (this.queued > 0 || !this.deps.visible() || this.state.get().page?.running !== true)
        return;
      void this.run("snapshot", {}, true);
    }, SNAPSHOT_MS);
    return () => this.deps.clearInterval(timer);
  }

  /**
   * "Ativar ferramentas para a IA": the entry's command comes from the browser's
   * answer; before any action there is none, so a "stop" (which starts no
   * browser) asks for it first.
   */
  async enableTools(): Promise<void> {
    const { root } = this.state.get();
    if (root === null || this.state.get().tools === "saving") return;
    const gen = this.generation;
    if (!this.state.get().page?.mcpCommand) await this.run("stop");
    const page = this.state.get().page;
    if (gen !== this.generation || !page?.mcpCommand || !page.mcpArgs) return;
    this.patch({ tools: "saving", error: null });
    try {
      await this.deps.saveEntry(root, page.mcpCommand, page.mcpArgs);
      if (gen === this.generation) this.patch({ tools: "saved" });
    } catch (err) {
      if (gen === this.generation) this.patch({ tools: "idle", error: errorText(err) });
    }
  }
}
