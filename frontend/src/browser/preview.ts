// "Prévia" and the view's chosen tab: the address shown in the isolated
// frame (typed, or from a message link, which also shows the tab), the
// reload key and the copy feedback. Runs on the page's single thread.
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import * as T from "./texts";
import { normaliseUrl } from "./url";

export const COPIED_MS = 1_600;
export const COPY_FAILED_MS = 2_200;

export type BrowserTab = "managed" | "preview" | "documents";

export interface PreviewState {
  tab: BrowserTab;
  field: string;
  url: string | null;
  error: string | null;
  /** Changes on "Recarregar prévia", so the frame is made again. */
  reloads: number;
  copied: string | null;
}

export interface PreviewDeps {
  copy(text: string): Promise<void>;
  openExternal(url: string): Promise<void>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export class PreviewController {
  // Written here alone; other features read `state`.
  private readonly store: Store<PreviewState> = createStore<PreviewState>({
    tab: "managed",
    field: "",
    url: null,
    error: null,
    reloads: 0,
    copied: null,
  });
  private copyTimer: unknown = null;

  constructor(private readonly deps: PreviewDeps) {}

  get state(): ReadonlyStore<PreviewState> {
    return this.store;
  }

  private patch(p: Partial<PreviewState>) {
    this.store.set((s) => ({ ...s, ...p }));
  }

  choose(tab: BrowserTab): void {
    this.patch({ tab });
  }

  setField(field: string): void {
    this.patch({ field });
  }

  /** Opens `text` (the field's when absent) in the frame; a refusal shows and keeps the frame. */
  open(text?: string): boolean {
    const r = normaliseUrl(text ?? this.state.get().field);
    if (!r.ok) {
      this.patch({ error: r.error });
      return false;
    }
    this.patch({ url: r.url, field: r.url, error: null, tab: "preview" });
    return true;
  }

  reload(): void {
    this.store.set((s) => ({ ...s, reloads: s.reloads + 1 }));
  }

  async copyUrl(): Promise<void> {
    const { url } = this.state.get();
    if (url === null) return;
    let ok = true;
    try {
      await this.deps.copy(url);
    } catch {
      ok = false;
    }
    if (this.copyTimer !== null) this.deps.clearTimer(this.copyTimer);
    this.patch({ copied: ok ? T.URL_COPIED : T.COPY_FAILED });
    this.copyTimer = this.deps.setTimer(
      () => {
        this.copyTimer = null;
        this.patch({ copied: null });
      },
      ok ? COPIED_MS : COPY_FAILED_MS,
    );
  }

  async openExternal(): Promise<void> {
    const { url } = this.state.get();
    if (url === null) return;
    try {
      await this.deps.openExternal(url);
    } catch (err) {
      this.patch({ error: errorText(err) });
    }
  }
}
