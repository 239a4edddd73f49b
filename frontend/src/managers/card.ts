// The activity view's "Skills e MCP" card: both lists asked at once (on
// opening, on "Atualizar" and when the project or the agent path changes),
// whatever succeeded kept and the failures joined, only the newest answer
// applied; a switch flips one skill or server and says it was saved.
// Single-threaded.
import type { InstalledSkill, McpServerSummary } from "../contract/commands.gen";
import { errorText } from "../host/errors";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import type { ManagerCommands } from "./commands";
import { mcpActionRequest, type Where } from "./requests";

export interface CardState {
  skills: InstalledSkill[];
  servers: McpServerSummary[];
  loading: boolean;
  /** An answer (of either list) has arrived. */
  loaded: boolean;
  /** A switch's request in flight. */
  pending: boolean;
  error: string | null;
  saved: boolean;
}

export interface CardDeps {
  commands: Pick<ManagerCommands, "listSkills" | "listMcp" | "setSkillEnabled" | "setMcpEnabled">;
  where(): Where;
}

export class IntegrationsCard {
  // Written here alone; the card reads `state`.
  private readonly store: Store<CardState> = createStore<CardState>({
    skills: [],
    servers: [],
    loading: false,
    loaded: false,
    pending: false,
    error: null,
    saved: false,
  });
  private ticket = 0;

  constructor(private readonly deps: CardDeps) {}

  get state(): ReadonlyStore<CardState> {
    return this.store;
  }

  private patch(p: Partial<CardState>) {
    this.store.set((s) => ({ ...s, ...p }));
  }

  async load(): Promise<void> {
    const ticket = ++this.ticket;
    const where = this.deps.where();
    this.patch({ loading: true });
    const [skills, servers] = await Promise.allSettled([
      this.deps.commands.listSkills(where),
      this.deps.commands.listMcp(where),
    ]);
    if (ticket !== this.ticket) return;
    const failures = [skills, servers]
      .filter((r): r is PromiseRejectedResult => r.status === "rejected")
      .map((r) => errorText(r.reason));
    this.patch({
      loading: false,
      loaded: true,
      ...(skills.status === "fulfilled" ? { skills: skills.value } : {}),
      ...(servers.status === "fulfilled" ? { servers: servers.value.servers } : {}),
      error: failures.length > 0 ? failures.join("; ") : null,
    });
  }

  private async flip(run: () => Promise<unknown>): Promise<void> {
    if (this.state.get().pending) return;
    this.patch({ pending: true, error: null, saved: false });
    try {
      await run();
      this.patch({ pending: false, saved: true });
    } catch (err) {
      this.patch({ pending: false, error: errorText(err) });
      return;
    }
    await this.load();
  }

  toggleSkill(s: InstalledSkill): Promise<void> {
    return this.flip(() =>
      this.deps.commands.setSkillEnabled({
        ...this.deps.where(),
        scope: s.scope,
        folderName: s.folderName,
        enabled: !s.enabled,
      }),
    );
  }

  toggleServer(s: McpServerSummary): Promise<void> {
    if (!s.manageable) return Promise.resolve();
    return this.flip(() =>
      this.deps.commands.setMcpEnabled(mcpActionRequest(this.deps.where(), s, !s.enabled)),
    );
  }
}
