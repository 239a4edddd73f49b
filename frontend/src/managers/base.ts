// What the three manager controllers share: the commands, where they act
// (agent path and project folder), the pickers, and one action at a time
// with one error line and one success line, both cleared when the next
// action starts. Single-threaded.
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import type { ManagerCommands } from "./commands";
import { effectiveScope, type Scope, type Where } from "./requests";

export type PickKind = "mcp" | "skills" | "pipeline";

export interface ManagerDeps {
  commands: ManagerCommands;
  /** The agent path and the current project folder, each null when empty. */
  where(): Where;
  /** The native picker's path; null when cancelled or outside the desktop window. */
  pick(kind: PickKind): Promise<string | null>;
  desktop: boolean;
}

export interface ActionState {
  /** The action in flight, or null. */
  busy: string | null;
  error: string | null;
  success: string | null;
}

export const IDLE: ActionState = { busy: null, error: null, success: null };

export abstract class ManagerBase<S extends ActionState & { source: string }> {
  // Written here alone; views read `state`.
  protected readonly store: Store<S>;

  constructor(
    protected readonly deps: ManagerDeps,
    initial: S,
  ) {
    this.store = createStore(initial);
  }

  get state(): ReadonlyStore<S> {
    return this.store;
  }

  get desktop(): boolean {
    return this.deps.desktop;
  }

  protected patch(p: Partial<S>): void {
    this.store.set((s) => ({ ...s, ...p }));
  }

  /** The scope a request uses: "project" reads as "user" while no project is selected. */
  scopeOf(scope: Scope): Scope {
    return effectiveScope(scope, this.deps.where().projectPath);
  }

  /** Runs one action unless another is in flight; its failure text becomes the error line. */
  protected async act<R>(
    name: string,
    run: () => Promise<R>,
    done: (reply: R) => Partial<S> | void,
  ): Promise<boolean> {
    if (this.store.get().busy !== null) return false;
    this.patch({ busy: name, error: null, success: null } as Partial<S>);
    try {
      const reply = await run();
      this.patch({ busy: null, ...(done(reply) ?? {}) } as Partial<S>);
      return true;
    } catch (err) {
      this.patch({ busy: null, error: errorText(err) } as Partial<S>);
      return false;
    }
  }

  /** The picker this manager's import source comes from. */
  protected abstract readonly pickKind: PickKind;

  /** Previews the import source in the state. */
  abstract previewImport(): Promise<unknown>;

  /** Picks the source in the desktop window and previews it; outside it nothing (the typed path is used). */
  async choose(): Promise<void> {
    if (!this.deps.desktop) return;
    let path: string | null;
    try {
      path = await this.deps.pick(this.pickKind);
    } catch (err) {
      this.patch({ error: errorText(err) } as Partial<S>);
      return;
    }
    if (path === null) return;
    this.patch({ source: path } as Partial<S>);
    await this.previewImport();
  }
}
