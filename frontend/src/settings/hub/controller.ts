// Whether the hub is open, the category shown (the last chosen, for the
// run) and which dialog the hub handed over to.
import { createStore, type ReadonlyStore, type Store } from "../../ui/store";
import type { HubCategory } from "./texts";

export type HubDialog = "routing" | "mcp" | "skills" | "providers" | "pipelines" | "appearance";

export interface HubState {
  open: boolean;
  category: HubCategory;
  /** The dialog open in the hub's place. */
  dialog: HubDialog | null;
  /** The MCP dialog was asked for with the browser preset. */
  mcpPreset: boolean;
  /** The open dialog was opened from the hub: closing it goes back there. */
  fromHub: boolean;
  /** The hub came back from this dialog: its button takes the focus. */
  returnedFrom: HubDialog | null;
}

export class SettingsHubController {
  // Written here alone; other features read `state`.
  private readonly store: Store<HubState> = createStore<HubState>({
    open: false,
    category: "general",
    dialog: null,
    mcpPreset: false,
    fromHub: false,
    returnedFrom: null,
  });

  get state(): ReadonlyStore<HubState> {
    return this.store;
  }

  open(): void {
    this.store.set((s) => ({ ...s, open: true, dialog: null, fromHub: false, returnedFrom: null }));
  }

  close(): void {
    this.store.set((s) => ({ ...s, open: false, returnedFrom: null }));
  }

  choose(category: HubCategory): void {
    this.store.set((s) => ({ ...s, category }));
  }

  /**
   * Another dialog takes the hub's place: the hub closes first. Asked for
   * while the hub is open, the dialog leads back to it when it closes.
   */
  openDialog(dialog: HubDialog, mcpPreset = false): void {
    this.store.set((s) => ({
      ...s,
      open: false,
      dialog,
      mcpPreset,
      fromHub: s.open,
      returnedFrom: null,
    }));
  }

  /** Closes the dialog; one opened from the hub (Escape included) gives the hub back, on its category. */
  closeDialog(): void {
    this.store.set((s) => ({
      ...s,
      open: s.fromHub && s.dialog !== null,
      dialog: null,
      fromHub: false,
      returnedFrom: s.fromHub ? s.dialog : null,
    }));
  }
}
