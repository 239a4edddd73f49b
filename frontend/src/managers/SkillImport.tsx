// The "Importar skills" tab: the source folder, the pack's details and the candidates.
import type { SkillImportCandidate, SkillImportPreview } from "../contract/commands.gen";
import { licenseText, shortDigest, skillSelectable, updateStatusLabel, withNote } from "./model";
import { ScopeSelect, SourceRow } from "./parts";
import type { SkillController, SkillState } from "./skills";
import * as T from "./texts";

function PackDetails({ preview }: { preview: SkillImportPreview }) {
  const pack = preview.pack;
  return (
    <div class="managers__pack-details">
      <p class="managers__meta">{`${preview.sourcePath} → ${preview.targetPath}`}</p>
      {pack && (
        <>
          <p>
            <strong>{pack.name}</strong>
            {` v${pack.version}`}
            {pack.sourceRevision ? ` · ${pack.sourceRevision}${T.UNVERIFIED_REVISION}` : ""}
          </p>
          {pack.dependencies.length > 0 && (
            <p class="managers__meta">{withNote(pack.dependencies, T.DEPENDENCIES_NOTE)}</p>
          )}
          {pack.executables.length > 0 && (
            <p class="managers__meta">{withNote(pack.executables, T.EXECUTABLES_NOTE)}</p>
          )}
          {pack.capabilities.length > 0 && (
            <p class="managers__meta">{pack.capabilities.join(", ")}</p>
          )}
          <p class="managers__meta">{T.lockNote(pack.lockSha256)}</p>
        </>
      )}
    </div>
  );
}

function changeLine(c: SkillImportCandidate): string | null {
  if (c.updateStatus === "current") return T.UP_TO_DATE;
  const ch = c.changeSummary;
  if (!ch) return null;
  const files = ch.files.length > 0 ? ` · ${ch.files.join(" · ")}` : "";
  return T.changes(ch.addedCount, ch.changedCount, ch.removedCount) + files;
}

function Candidate(p: {
  c: SkillImportCandidate;
  packVersion: string | null;
  checked: boolean;
  busy: boolean;
  onSelect: (on: boolean) => void;
}) {
  const { c } = p;
  const selectable = skillSelectable(c);
  const status = updateStatusLabel(c.updateStatus, c.installedVersion, p.packVersion);
  const change = changeLine(c);
  return (
    <li class={selectable ? "" : "managers__unavailable"}>
      <label>
        <input
          type="checkbox"
          disabled={!selectable || p.busy}
          checked={p.checked}
          onChange={(e) => p.onSelect((e.currentTarget as HTMLInputElement).checked)}
        />
        <strong>{c.name}</strong>
        {status && <span class="chip">{status}</span>}
      </label>
      <p class="managers__desc">{c.description}</p>
      <p class="managers__meta">
        {c.sha256 && <span title={c.sha256}>{`SHA-256 ${shortDigest(c.sha256)}`}</span>}
        {licenseText(c.licenseFiles, c.sourceLicenseFiles)}
      </p>
      {c.warning && <p class="managers__warning">{c.warning}</p>}
      {change && <p class="managers__meta">{change}</p>}
    </li>
  );
}

export function SkillImport({
  s,
  c,
  project,
}: {
  s: SkillState;
  c: SkillController;
  project: string | null;
}) {
  const busy = s.busy !== null;
  const preview = s.preview;
  return (
    <div class="managers__form">
      <ScopeSelect
        label={T.SKILL_IMPORT_TARGET}
        value={s.importScope}
        project={project}
        onChange={(importScope) => c.set({ importScope })}
      />
      <SourceRow
        label={T.SKILL_SOURCE}
        value={s.source}
        hint={T.SKILL_SOURCE_HINT}
        desktop={c.desktop}
        typedAction={T.SKILL_SCAN}
        busy={busy}
        onInput={(source) => c.set({ source })}
        onPick={() => void c.choose()}
        onRead={() => void c.previewImport()}
      />
      {s.busy === "preview" && <p class="managers__hint">{T.SKILL_PREVIEWING}</p>}
      {preview && <PackDetails preview={preview} />}
      {preview && preview.candidates.length === 0 && (
        <div class="empty-state managers__empty">
          <strong>{T.SKILL_IMPORT_EMPTY}</strong>
          <p>{T.SKILL_IMPORT_EMPTY_BODY}</p>
        </div>
      )}
      {preview && preview.candidates.length > 0 && (
        <>
          <ul class="managers__candidates">
            {preview.candidates.map((k) => (
              <Candidate
                key={k.folderName}
                c={k}
                packVersion={preview.pack?.version ?? null}
                checked={s.selected.includes(k.folderName)}
                busy={busy}
                onSelect={(on) => c.select(k.folderName, on)}
              />
            ))}
          </ul>
          <div class="managers__actions managers__sticky">
            <button
              type="button"
              class="button--primary"
              disabled={s.selected.length === 0 || busy}
              onClick={() => void c.importSelected()}
            >
              {s.busy === "import" ? T.SKILL_IMPORTING : T.SKILL_IMPORT}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
