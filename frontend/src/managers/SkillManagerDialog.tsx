// "Gerenciador de skills" (a chunk of its own, loaded when first opened):
// the installed skills with the built-in pack cards, and the import, over
// one SkillController built when the dialog opens.
import { useEffect, useMemo } from "preact/hooks";
import type { InstalledSkill } from "../contract/commands.gen";
import { useStore } from "../ui/store";
import type { ManagerDeps } from "./base";
import { byScope, licenseText, shortDigest } from "./model";
import { Group, ManagerFrame, ScopeSelect, StatusError } from "./parts";
import { SkillImport } from "./SkillImport";
import { SkillController, type SkillState, type SkillTab } from "./skills";
import * as T from "./texts";
import "./managers.css";

export interface SkillDialogProps {
  deps: ManagerDeps;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}

/** The pack's details a card or a preview shows, each line only when it has something. */
export function PackLines({ pack }: { pack: NonNullable<InstalledSkill["pack"]> }) {
  return (
    <>
      <p class="managers__meta">
        {`${pack.name} v${pack.version}`}
        {pack.sourceRevision ? ` · ${pack.sourceRevision}` : ""}
      </p>
      {pack.dependencies.length > 0 && <p class="managers__meta">{pack.dependencies.join(", ")}</p>}
      {pack.executables.length > 0 && <p class="managers__meta">{pack.executables.join(", ")}</p>}
      {pack.capabilities.length > 0 && <p class="managers__meta">{pack.capabilities.join(", ")}</p>}
    </>
  );
}

function SkillCard({ k, c, busy }: { k: InstalledSkill; c: SkillController; busy: boolean }) {
  return (
    <article class="managers__card">
      <header>
        <strong>{k.name}</strong>
        <span class={k.enabled ? "managers__on" : "managers__off"}>
          {k.enabled ? T.SKILL_ON : T.SKILL_OFF}
        </span>
      </header>
      <p class="managers__desc">{k.description}</p>
      <p class="managers__meta">
        {(
          (k.importSource ? T.importedFrom(k.importSource) : "") + licenseText(k.licenseFiles)
        ).replace(/^ · /, "")}
        {k.sha256 && <span title={k.sha256}>{` · SHA-256 ${shortDigest(k.sha256)}`}</span>}
      </p>
      {k.pack && <PackLines pack={k.pack} />}
      {k.pack && (
        <p class="managers__meta" title={k.pack.lockSha256}>
          {`Lock ${shortDigest(k.pack.lockSha256)}`}
        </p>
      )}
      <div class="managers__actions">
        <button type="button" disabled={busy} onClick={() => void c.toggle(k)}>
          {k.enabled ? T.SKILL_DISABLE : T.SKILL_ENABLE}
        </button>
        {k.rollbackAvailable && (
          <button type="button" disabled={busy} onClick={() => void c.rollback(k)}>
            {T.rollbackTo(k.rollbackVersion)}
          </button>
        )}
      </div>
    </article>
  );
}

function PackCards({
  s,
  c,
  project,
}: {
  s: SkillState;
  c: SkillController;
  project: string | null;
}) {
  const dev = c.devPack();
  const busy = s.busy !== null || s.skills === null;
  return (
    <div class="managers__packs">
      <ScopeSelect
        label={T.MCP_SCOPE}
        value={s.packScope}
        project={project}
        labels={{ user: T.SCOPE_CARD_USER, project: T.SCOPE_CARD_PROJECT }}
        onChange={(packScope) => c.set({ packScope })}
      />
      <article class="managers__card managers__pack">
        <strong>{T.DEV_PACK_TITLE}</strong>
        <button
          type="button"
          disabled={busy || (dev?.enabled ?? false)}
          onClick={() => void c.devPackAction()}
        >
          {dev ? (dev.enabled ? T.DEV_PACK_ADDED : T.DEV_PACK_ENABLE) : T.DEV_PACK_ADD}
        </button>
      </article>
      <article class="managers__card managers__pack">
        <strong>{T.BRIVO_TITLE}</strong>
        <p class="managers__desc">{T.BRIVO_BODY}</p>
        <button type="button" disabled={s.busy !== null} onClick={() => void c.reviewBrivo()}>
          {T.BRIVO_REVIEW}
        </button>
      </article>
    </div>
  );
}

function Installed({
  s,
  c,
  project,
}: {
  s: SkillState;
  c: SkillController;
  project: string | null;
}) {
  const [user, proj] = byScope(s.skills ?? []);
  const busy = s.busy !== null;
  return (
    <div class="managers__list">
      <PackCards s={s} c={c} project={project} />
      {s.loading && <p class="managers__hint">{T.SKILL_LOADING}</p>}
      {s.listError && <StatusError text={s.listError} retry={() => void c.load()} />}
      {s.skills?.length === 0 && <p class="empty-state managers__empty">{T.SKILL_EMPTY}</p>}
      {[[T.GROUP_USER_ALL, user] as const, [T.GROUP_PROJECT, proj] as const].map(
        ([title, items]) =>
          items.length === 0 ? null : (
            <Group key={title} title={title}>
              {items.map((k) => (
                <SkillCard key={`${k.scope}:${k.folderName}`} k={k} c={c} busy={busy} />
              ))}
            </Group>
          ),
      )}
    </div>
  );
}

export default function SkillManagerDialog(p: SkillDialogProps) {
  const c = useMemo(() => new SkillController(p.deps), []);
  const s = useStore(c.state);
  const project = p.deps.where().projectPath;
  useEffect(() => void c.load(), []);
  const tabs: [SkillTab, string][] = [
    ["list", `${T.SKILL_TAB_LIST} · ${s.skills?.length ?? 0}`],
    ["import", T.SKILL_TAB_IMPORT],
  ];
  return (
    <ManagerFrame
      eyebrow={T.SKILL_EYEBROW}
      title={T.SKILL_TITLE}
      labelId="velmo-skills-title"
      onClose={p.onClose}
      returnFocus={p.returnFocus}
      tabs={tabs}
      tab={s.tab}
      onTab={(t) => c.setTab(t)}
      refresh={{ label: T.SKILL_REFRESH, run: () => void c.load(), disabled: s.loading }}
      state={s}
    >
      {s.tab === "list" ? (
        <Installed s={s} c={c} project={project} />
      ) : (
        <SkillImport s={s} c={c} project={project} />
      )}
    </ManagerFrame>
  );
}
