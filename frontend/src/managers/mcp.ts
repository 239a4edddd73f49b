// The MCP manager: the configured servers (newest listing applies, a failed
// one keeps the previous list), the add form and its browser preset, the
// toggle and removal, the import preview with its selection and the
// credentials confirmation, and the two agent prompts. Single-threaded.
import type { ExternalMcpPreview, McpServerList, McpServerSummary } from "../contract/commands.gen";
import { errorText } from "../host/errors";
import { IDLE, ManagerBase, type ActionState, type ManagerDeps } from "./base";
import { mcpImportText, mcpSelectable, preselectMcp } from "./model";
import {
  mcpActionRequest,
  mcpImportRequest,
  mcpPreviewRequest,
  saveMcpRequest,
  type McpForm,
  type Scope,
} from "./requests";
import * as T from "./texts";

export type McpTab = "list" | "add" | "import";

/** The pinned Playwright MCP release the preset runs; raised deliberately after a check. */
export const PLAYWRIGHT_MCP_VERSION = "0.0.86";

/** The browser preset: the pinned Playwright MCP driving Debian's Chromium. */
export function browserPreset(projectPath: string | null): McpForm {
  return {
    ...blankForm(projectPath ? "project" : "user"),
    name: "playwright-preview",
    args: [
      "-y",
      `@playwright/mcp@${PLAYWRIGHT_MCP_VERSION}`,
      "--browser=chromium",
      "--executable-path=/usr/bin/chromium",
    ].join("\n"),
    command: "npx",
    cwd: projectPath ?? "",
  };
}

export const blankForm = (scope: Scope): McpForm => ({
  name: "",
  scope,
  transport: "stdio",
  timeout: "30000",
  command: "",
  args: "",
  cwd: "",
  env: "",
  url: "",
  headers: "",
});

export type McpConfirm =
  { kind: "remove"; server: McpServerSummary } | { kind: "credentials" } | null;

export interface McpState extends ActionState {
  tab: McpTab;
  list: McpServerList | null;
  loading: boolean;
  listError: string | null;
  form: McpForm;
  source: string;
  preview: ExternalMcpPreview | null;
  selected: string[];
  confirm: McpConfirm;
}

export interface McpDeps extends ManagerDeps {
  /** Sends "/mcp {args}" to the agent; its next output becomes the session's MCP output. */
  runMcpCommand(args: string): Promise<void>;
}

export class McpController extends ManagerBase<McpState> {
  protected readonly pickKind = "mcp" as const;
  private listing = 0;

  constructor(
    protected override readonly deps: McpDeps,
    preset = false,
  ) {
    const project = deps.where().projectPath;
    super(deps, {
      ...IDLE,
      tab: preset ? "add" : "list",
      list: null,
      loading: false,
      listError: null,
      form: preset ? browserPreset(project) : blankForm(project ? "project" : "user"),
      source: "",
      preview: null,
      selected: [],
      confirm: null,
      success: preset ? T.MCP_PRESET_NOTE : null,
    });
  }

  setTab(tab: McpTab): void {
    this.patch({ tab });
  }

  setForm(p: Partial<McpForm>): void {
    this.patch({ form: { ...this.state.get().form, ...p } });
  }

  setSource(source: string): void {
    this.patch({ source });
  }

  /** Reads the servers again; only the newest answer applies. */
  async load(): Promise<void> {
    const ticket = ++this.listing;
    this.patch({ loading: true });
    try {
      const list = await this.deps.commands.listMcp(this.deps.where());
      if (ticket === this.listing) this.patch({ list, loading: false, listError: null });
    } catch (err) {
      if (ticket === this.listing) this.patch({ loading: false, listError: errorText(err) });
    }
  }

  async toggle(server: McpServerSummary): Promise<void> {
    const enabled = !server.enabled;
    const ok = await this.act(
      `toggle:${server.scope}:${server.name}`,
      () => this.deps.commands.setMcpEnabled(mcpActionRequest(this.deps.where(), server, enabled)),
      () => ({ success: enabled ? T.mcpEnabled(server.name) : T.mcpDisabled(server.name) }),
    );
    if (ok) await this.load();
  }

  askRemove(server: McpServerSummary): void {
    this.patch({ confirm: { kind: "remove", server } });
  }

  cancelConfirm(): void {
    this.patch({ confirm: null });
  }

  async remove(): Promise<void> {
    const c = this.state.get().confirm;
    if (c?.kind !== "remove") return;
    this.patch({ confirm: null });
    const ok = await this.act(
      "remove",
      () => this.deps.commands.removeMcp(mcpActionRequest(this.deps.where(), c.server)),
      () => ({ success: T.mcpRemoved(c.server.name) }),
    );
    if (ok) await this.load();
  }

  async save(): Promise<void> {
    const form = this.state.get().form;
    if (form.name.trim() === "") return;
    const ok = await this.act(
      "save",
      () => this.deps.commands.saveMcp(saveMcpRequest(this.deps.where(), form)),
      () => ({ success: T.MCP_SAVED, form: blankForm(form.scope), tab: "list" as const }),
    );
    if (ok) await this.load();
  }

  async previewImport(): Promise<void> {
    const s = this.state.get();
    if (s.source.trim() === "") {
      this.patch({ error: T.MCP_SOURCE_BLANK, success: null });
      return;
    }
    await this.act(
      "preview",
      () =>
        this.deps.commands.previewMcp(
          mcpPreviewRequest(this.deps.where(), s.source.trim(), s.form.scope),
        ),
      (preview) => ({ preview, selected: preselectMcp(preview.candidates) }),
    );
  }

  select(name: string, on: boolean): void {
    const s = this.state.get();
    const c = s.preview?.candidates.find((x) => x.name === name);
    if (!c || !mcpSelectable(c)) return;
    const rest = s.selected.filter((n) => n !== name);
    this.patch({ selected: on ? [...rest, name] : rest });
  }

  /** Imports the selection; credentials ask for a confirmation first, and refusing sends nothing. */
  async importSelected(confirmed = false): Promise<void> {
    const s = this.state.get();
    if (!s.preview || s.selected.length === 0) return;
    const credentials = s.preview.candidates.some(
      (c) => s.selected.includes(c.name) && c.hasCredentials,
    );
    if (credentials && !confirmed) {
      this.patch({ confirm: { kind: "credentials" } });
      return;
    }
    this.patch({ confirm: null });
    const preview = s.preview;
    const ok = await this.act(
      "import",
      () =>
        this.deps.commands.importMcp(
          mcpImportRequest(this.deps.where(), preview, s.form.scope, s.selected),
        ),
      (result) => ({
        success: mcpImportText(result),
        preview: null,
        selected: [],
        tab: "list" as const,
      }),
    );
    if (ok) await this.load();
  }

  /** "/mcp list" or "/mcp reload"; the output shows under the agent's result. */
  async ask(args: "list" | "reload"): Promise<void> {
    await this.act(
      args,
      () => this.deps.runMcpCommand(args),
      () => {},
    );
  }
}
