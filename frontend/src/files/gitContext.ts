// The top bar's git context: asked when the project folder is set, every
// 30 s while the page is visible, on focus and on becoming visible. One
// request runs at a time; a request arriving meanwhile runs once, forced,
// when it ends. Runs on the page's single thread.
import { textEm } from "../shell/topBarRoom";
import type { InvokeWithArgs } from "../host/invoke";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import { getGitContext } from "../contract/commands.gen";
import type { GitContext } from "./records";

export const GIT_POLL_MS = 30_000;
/** A request this soon after the previous one is skipped unless forced. */
export const GIT_MIN_GAP_MS = 1_500;

export interface GitContextDeps {
  invoke: InvokeWithArgs;
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  /** Whether the page is visible now. */
  visible(): boolean;
}

export class GitContextController {
  // Written here alone; other features read `state`.
  private readonly store: Store<GitContext | null> = createStore<GitContext | null>(null);

  /** The project folder's git context; null without a project, outside a repository or after a failure. */
  get state(): ReadonlyStore<GitContext | null> {
    return this.store;
  }

  private root: string | null = null;
  private generation = 0;
  private inFlight = false;
  private pending = false;
  private lastStart = -Infinity;
  private timer: unknown = null;

  constructor(private readonly deps: GitContextDeps) {}

  /** Follows the project folder: a new one is asked at once and polled; null stops. */
  setRoot(root: string | null): void {
    if (root === this.root) return;
    this.root = root;
    this.generation++;
    this.store.set(null);
    if (this.timer !== null) this.deps.clearInterval(this.timer);
    this.timer = null;
    if (root === null) return;
    this.timer = this.deps.setInterval(() => {
      if (this.deps.visible()) this.request(false);
    }, GIT_POLL_MS);
    this.request(true);
  }

  /** Asks for the context; within the gap of the previous request only when forced. */
  request(force: boolean): void {
    if (this.root === null) return;
    if (this.inFlight) {
      this.pending = true;
      return;
    }
    if (!force && this.deps.now() - this.lastStart < GIT_MIN_GAP_MS) return;
    void this.run(this.root);
  }

  /** Stops polling and drops any answer still on its way. */
  dispose(): void {
    this.setRoot(null);
  }

  private async run(root: string): Promise<void> {
    this.inFlight = true;
    this.lastStart = this.deps.now();
    const generation = this.generation;
    const context = (await getGitContext(this.deps.invoke, { root }).catch(() => null)) ?? null;
    this.inFlight = false;
    if (generation === this.generation) this.store.set(context);
    if (this.pending) {
      this.pending = false;
      this.request(true);
    }
  }
}

/** What the top bar shows for a context. */
export interface GitBlockView {
  branch: string;
  worktree: boolean;
  /** "{n} alterados", "limpo", or null when the count is unknown. */
  changes: string | null;
  changesTitle: string | null;
  title: string;
}

/**
 * The top bar's project block with its labels, in em: the folder and branch icons, the branch
 * (shown up to 18 characters) and the tags, at the block's smaller type.
 */
export function projectBlockEm(view: GitBlockView | null): number {
  if (!view) return 2.6;
  const tags =
    (view.worktree ? textEm(8) + 1.2 : 0) + (view.changes ? textEm(view.changes.length) + 1.2 : 0);
  return 2.6 + 1.6 + 0.86 * (textEm(Math.min(18, view.branch.length)) + tags);
}

export function gitBlockView(context: GitContext): GitBlockView {
  const n = context.changedFiles;
  const known = typeof n === "number";
  return {
    branch: context.branch,
    worktree: context.isWorktree,
    changes: !known ? null : n > 0 ? `${n} alterados` : "limpo",
    changesTitle: !known
      ? null
      : n > 0
        ? `${n} arquivos alterados ou não commitados`
        : "Árvore de trabalho limpa",
    title: `${context.repoRoot}${context.isWorktree ? " · worktree" : " · repositório"}`,
  };
}
