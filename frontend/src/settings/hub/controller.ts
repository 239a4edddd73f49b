// Whether the hub is open, the category shown (the last chosen, for the
// run) and which dialog the hub handed over to.
import { createStore, type Store } from "../../ui/store";
import type { HubCategory } from "./texts";

export type HubDialog = "routing" | "mcp" | "skills" | "providers" | "pipelines" | "appearance";

export interface HubState {
  open: boolean;
  category: HubCategory;
  /** The dialog open in the hub's place. */
  dialog: HubDialog | null;
}

export class SettingsHubController {
  readonly state: Store<HubState> = createStore<HubState>({
    open: false,
    category: "general",
    dialog: null,
  });

  open(): void {
    this.state.set((s) => ({ ...s, open: true, dialog: null }));
  }

  close(): void {
    this.state.set((s) => ({ ...s, open: false }));
  }

  choose(category: HubCategory): void {
    this.state.set((s) => ({ ...s, category }));
  }

  /** Another dialog takes the hub's place: the hub closes first. */
  openDialog(dialog: HubDialog): void {
    this.state.set((s) => ({ ...s, open: false, dialog }));
  }

  closeDialog(): void {
    this.state.set((s) => ({ ...s, dialog: null }));
  }
}
