// The pipeline manager: the imported programs (newest listing applies),
// removal without confirmation, the run form that starts a program through
// the goal command, and the import preview that carries its source hash
// back. Single-threaded.
import type { PipelineImportPreview, PipelineProgramSummary } from "../contract/commands.gen";
import { errorText } from "../host/errors";
import { IDLE, ManagerBase, type ActionState, type ManagerDeps } from "./base";
import { pipelineStartArgs } from "./model";
import { importPipelineRequest, type Scope } from "./requests";
import * as T from "./texts";

export type PipelineTab = "list" | "import";

export interface PipelineState extends ActionState {
  tab: PipelineTab;
  programs: PipelineProgramSummary[] | null;
  loading: boolean;
  listError: string | null;
  /** The program whose run form is open. */
  running: PipelineProgramSummary | null;
  objective: string;
  importScope: Scope;
  source: string;
  preview: PipelineImportPreview | null;
}

export interface PipelineDeps extends ManagerDeps {
  /** Sends the goal command `action` with `args` to the active session. */
  runGoalCommand(action: string, args: string): Promise<void>;
  /** An agent session is ready and no goal is active. */
  canRun(): boolean;
}

export const OBJECTIVE_MAX = 8000;

export class PipelineController extends ManagerBase<PipelineState> {
  protected readonly pickKind = "pipeline" as const;
  private listing = 0;

  constructor(protected override readonly deps: PipelineDeps) {
    super(deps, {
      ...IDLE,
      tab: "list",
      programs: null,
      loading: false,
      listError: null,
      running: null,
      objective: "",
      importScope: "user",
      source: "",
      preview: null,
    });
  }

  setTab(tab: PipelineTab): void {
    this.patch({ tab });
  }

  set(p: Partial<Pick<PipelineState, "importScope" | "source" | "objective">>): void {
    this.patch(p);
  }

  canRun(): boolean {
    return this.deps.canRun();
  }

  async load(): Promise<void> {
    const ticket = ++this.listing;
    this.patch({ loading: true });
    try {
      const programs = await this.deps.commands.listPipelines(this.deps.where());
      if (ticket === this.listing) this.patch({ programs, loading: false, listError: null });
    } catch (err) {
      if (ticket === this.listing) this.patch({ loading: false, listError: errorText(err) });
    }
  }

  async remove(p: PipelineProgramSummary): Promise<void> {
    const ok = await this.act(
      `remove:${p.scope}:${p.id}`,
      () =>
        this.deps.commands.removePipeline({
          ...this.deps.where(),
          scope: p.scope,
          programId: p.id,
        }),
      () => ({ success: T.quoted(p.name) + T.PIPE_REMOVED }),
    );
    if (ok) await this.load();
  }

  openRun(p: PipelineProgramSummary | null): void {
    this.patch({ running: p, objective: "", error: null, success: null });
  }

  /** Starts the open program; a bad id or a blank objective is refused before anything is sent. */
  async start(): Promise<void> {
    const s = this.state.get();
    if (!s.running) return;
    const built = pipelineStartArgs(s.running.id, s.objective);
    if ("error" in built) {
      this.patch({ error: built.error, success: null });
      return;
    }
    const name = s.running.name;
    await this.act(
      "start",
      () => this.deps.runGoalCommand("program", built.args),
      () => ({ success: T.quoted(name) + T.PIPE_STARTED, running: null, objective: "" }),
    );
  }

  async previewImport(): Promise<void> {
    const s = this.state.get();
    if (s.source.trim() === "") {
      this.patch({ error: T.PIPE_SOURCE_BLANK, success: null });
      return;
    }
    await this.act(
      "preview",
      () =>
        this.deps.commands.previewPipeline({
          ...this.deps.where(),
          sourcePath: s.source.trim(),
          scope: this.scopeOf(s.importScope),
        }),
      (preview) => ({ preview }),
    );
  }

  async importProgram(): Promise<void> {
    const s = this.state.get();
    const preview = s.preview;
    const c = preview?.candidates[0];
    if (!preview || !c || !c.compatible || c.alreadyInstalled) return;
    const ok = await this.act(
      "import",
      () =>
        this.deps.commands.importPipeline(
          importPipelineRequest(this.deps.where(), preview, s.importScope),
        ),
      (r) => ({
        success:
          r.imported.length === 0 && r.skipped.length > 0
            ? T.pipeSkipped(c.name, r.targetPath)
            : T.pipeImported(c.name, r.targetPath),
        preview: null,
        tab: "list" as const,
      }),
    );
    if (ok) await this.load();
  }
}
