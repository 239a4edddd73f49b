// The skill manager: the installed skills (newest listing applies, a
// failed one keeps the previous list), toggle and rollback, the two
// built-in pack cards, and the import preview with its selection and the
// digests it carries back. Single-threaded.
import type { InstalledSkill, SkillImportPreview } from "../contract/commands.gen";
import { errorText } from "../host/errors";
import { IDLE, ManagerBase, type ActionState, type ManagerDeps } from "./base";
import { preselectSkills, skillImportText, skillSelectable } from "./model";
import { importSkillsRequest, type Scope } from "./requests";
import * as T from "./texts";

export type SkillTab = "list" | "import";

export interface SkillState extends ActionState {
  tab: SkillTab;
  skills: InstalledSkill[] | null;
  loading: boolean;
  listError: string | null;
  /** The built-in pack cards' scope. */
  packScope: Scope;
  importScope: Scope;
  source: string;
  preview: SkillImportPreview | null;
  selected: string[];
}

export class SkillController extends ManagerBase<SkillState> {
  protected readonly pickKind = "skills" as const;
  private listing = 0;

  constructor(deps: ManagerDeps) {
    super(deps, {
      ...IDLE,
      tab: "list",
      skills: null,
      loading: false,
      listError: null,
      packScope: deps.where().projectPath ? "project" : "user",
      importScope: "user",
      source: "",
      preview: null,
      selected: [],
    });
  }

  setTab(tab: SkillTab): void {
    this.patch({ tab });
    if (tab === "list") void this.load();
  }

  set(p: Partial<Pick<SkillState, "packScope" | "importScope" | "source">>): void {
    this.patch(p);
  }

  async load(): Promise<void> {
    const ticket = ++this.listing;
    this.patch({ loading: true });
    try {
      const skills = await this.deps.commands.listSkills(this.deps.where());
      if (ticket === this.listing) this.patch({ skills, loading: false, listError: null });
    } catch (err) {
      if (ticket === this.listing) this.patch({ loading: false, listError: errorText(err) });
    }
  }

  /** The development pack's installed skill in the cards' scope, if any. */
  devPack(): InstalledSkill | null {
    const scope = this.scopeOf(this.state.get().packScope);
    return (
      this.state
        .get()
        .skills?.find((s) => s.folderName === T.DEV_PACK_FOLDER && s.scope === scope) ?? null
    );
  }

  async toggle(skill: InstalledSkill, success = T.skillToggled): Promise<void> {
    const enabled = !skill.enabled;
    const ok = await this.act(
      `toggle:${skill.scope}:${skill.folderName}`,
      () =>
        this.deps.commands.setSkillEnabled({
          ...this.deps.where(),
          scope: skill.scope,
          folderName: skill.folderName,
          enabled,
        }),
      () => ({ success: success(skill.name, enabled) }),
    );
    if (ok) await this.load();
  }

  async rollback(skill: InstalledSkill): Promise<void> {
    const ok = await this.act(
      `rollback:${skill.scope}:${skill.folderName}`,
      () =>
        this.deps.commands.rollbackSkill({
          ...this.deps.where(),
          scope: skill.scope,
          folderName: skill.folderName,
        }),
      (r) => ({ success: T.rolledBack(skill.name, r.version) }),
    );
    if (ok) await this.load();
  }

  /** The development pack card's button: enable it when disabled, add it when absent. */
  async devPackAction(): Promise<void> {
    const present = this.devPack();
    if (present) {
      if (!present.enabled) await this.toggle(present, (name) => T.devPackEnabled(name));
      return;
    }
    const scope = this.scopeOf(this.state.get().packScope);
    const ok = await this.act(
      "dev-pack",
      () => this.deps.commands.installDevPack({ ...this.deps.where(), scope }),
      (r) => ({
        success: r.installed
          ? T.devPackInstalled(r.packName, r.skillPath)
          : T.devPackPreserved(r.skillFolder),
      }),
    );
    if (ok) await this.load();
  }

  /** Prepares the Brivo pack and previews it on the import tab with the card's scope. */
  async reviewBrivo(): Promise<void> {
    let pack: { sourcePath: string; packName: string } | null = null;
    await this.act(
      "brivo",
      () => this.deps.commands.prepareBrivoPack(),
      (r) => {
        pack = r;
        return {
          tab: "import" as const,
          importScope: this.state.get().packScope,
          source: r.sourcePath,
        };
      },
    );
    if (!pack) return;
    const { packName } = pack;
    if (await this.previewImport()) this.patch({ success: T.brivoReady(packName) });
  }

  async previewImport(): Promise<boolean> {
    const s = this.state.get();
    if (s.source.trim() === "") {
      this.patch({ error: T.SKILL_SOURCE_BLANK, success: null });
      return false;
    }
    return this.act(
      "preview",
      () =>
        this.deps.commands.previewSkills({
          ...this.deps.where(),
          sourcePath: s.source.trim(),
          scope: this.scopeOf(s.importScope),
        }),
      (preview) => ({ preview, selected: preselectSkills(preview.candidates) }),
    );
  }

  select(folderName: string, on: boolean): void {
    const s = this.state.get();
    const c = s.preview?.candidates.find((x) => x.folderName === folderName);
    if (!c || !skillSelectable(c)) return;
    const rest = s.selected.filter((n) => n !== folderName);
    this.patch({ selected: on ? [...rest, folderName] : rest });
  }

  async importSelected(): Promise<void> {
    const s = this.state.get();
    const preview = s.preview;
    if (!preview || s.selected.length === 0) return;
    const ok = await this.act(
      "import",
      () =>
        this.deps.commands.importSkills(
          importSkillsRequest(this.deps.where(), preview, s.importScope, s.selected),
        ),
      (r) => ({ success: skillImportText(r), selected: [], preview: null, tab: "list" as const }),
    );
    if (ok) await this.load();
  }
}
