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
}

export class SettingsHubController {
  // Written here alone; other features read `state`.
  private readonly store: Store<HubState> = createStore<HubState>({
    open: false,
    category: "general",
    dialog: null,
    mcpPreset: false,
  });

  get state(): ReadonlyStore<HubState> {
    return this.store;
  }

  open(): void {
    this.store.set((s) => ({ ...s, open: true, dialog: null }));
  }

  close(): void {
    this.store.set((s) => ({ ...s, open: false }));
  }

  choose(category: HubCategory): void {
    this.store.set((s) => ({ ...s, category }));
  }

  /** Another dialog takes the hub's place: the hub closes first. */
  openDialog(dialog: HubDialog, mcpPreset = false): void {
    this.store.set((s) => ({ ...s, open: false, dialog, mcpPreset }));
  }

  closeDialog(): void {
    this.store.set((s) => ({ ...s, dialog: null }));
  }
}
