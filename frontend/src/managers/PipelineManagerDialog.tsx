// "Gerenciador de pipelines" (a chunk of its own, loaded when first
// opened): the imported programs with their run form, and the import, over
// one PipelineController built when the dialog opens.
import { useEffect, useMemo } from "preact/hooks";
import type { PipelineImportCandidate, PipelineProgramSummary } from "../contract/commands.gen";
import { useStore } from "../ui/store";
import { byScope, codeSpans, pipelineCandidateText, pipelineValidation } from "./model";
import { Group, ManagerFrame, ScopeSelect, SourceRow, StatusError } from "./parts";
import {
  OBJECTIVE_MAX,
  PipelineController,
  type PipelineDeps,
  type PipelineState,
  type PipelineTab,
} from "./pipelines";
import * as T from "./texts";
import "./managers.css";

export interface PipelineDialogProps {
  deps: PipelineDeps;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}

function RunForm({ s, c }: { s: PipelineState; c: PipelineController }) {
  if (!s.running) return null;
  return (
    <form
      class="managers__run"
      onSubmit={(e) => {
        e.preventDefault();
        void c.start();
      }}
    >
      <h3>{T.pipeStart(s.running.name)}</h3>
      <label class="managers__field">
        <span>{T.PIPE_OBJECTIVE}</span>
        <textarea
          rows={4}
          maxLength={OBJECTIVE_MAX}
          value={s.objective}
          onInput={(e) => c.set({ objective: (e.currentTarget as HTMLTextAreaElement).value })}
        />
      </label>
      <div class="managers__actions">
        <button type="button" onClick={() => c.openRun(null)}>
          {T.CANCEL}
        </button>
        <button
          type="submit"
          class="button--primary"
          disabled={s.objective.trim() === "" || s.busy !== null}
        >
          {s.busy === "start" ? T.PIPE_STARTING : T.PIPE_START}
        </button>
      </div>
    </form>
  );
}

function Program({
  p,
  s,
  c,
}: {
  p: PipelineProgramSummary;
  s: PipelineState;
  c: PipelineController;
}) {
  const busy = s.busy !== null;
  const canRun = c.canRun();
  return (
    <article class="managers__card">
      <header>
        <strong>{p.name}</strong>
        <span class="chip">{T.steps(p.steps)}</span>
      </header>
      <p class="managers__desc">{p.description || p.id}</p>
      <div class="managers__actions">
        <button
          type="button"
          disabled={busy || !canRun}
          title={canRun ? undefined : T.PIPE_NOT_READY}
          onClick={() => c.openRun(p)}
        >
          {T.PIPE_RUN}
        </button>
        <button
          type="button"
          class="button--danger"
          disabled={busy}
          onClick={() => void c.remove(p)}
        >
          {T.PIPE_REMOVE}
        </button>
      </div>
      {!canRun && <p class="managers__hint">{T.PIPE_NOT_READY}</p>}
      {s.running?.id === p.id && s.running.scope === p.scope && <RunForm s={s} c={c} />}
    </article>
  );
}

function Programs({ s, c }: { s: PipelineState; c: PipelineController }) {
  const [user, project] = byScope(s.programs ?? []);
  return (
    <div class="managers__list">
      {s.loading && <p class="managers__hint">{T.PIPE_LOADING}</p>}
      {s.listError && <StatusError text={s.listError} retry={() => void c.load()} />}
      {s.programs?.length === 0 && (
        <div class="empty-state managers__empty">
          <strong>{T.PIPE_EMPTY}</strong>
          <p>{T.PIPE_EMPTY_BODY}</p>
        </div>
      )}
      {[[T.GROUP_USER_ALL, user] as const, [T.GROUP_PROJECT, project] as const].map(
        ([title, items]) =>
          items.length === 0 ? null : (
            <Group key={title} title={title}>
              {items.map((p) => (
                <Program key={`${p.scope}:${p.id}`} p={p} s={s} c={c} />
              ))}
            </Group>
          ),
      )}
    </div>
  );
}

/** Field names the validator quotes between backticks read as code, not as stray marks. */
const withCode = (text: string) =>
  codeSpans(text).map((part, i) => (i % 2 === 1 ? <code key={i}>{part}</code> : part));

function Validation({ k }: { k: PipelineImportCandidate }) {
  const { heading, steps } = pipelineValidation(k);
  return (
    <div class="managers__validation">
      <p class="managers__meta">{heading}</p>
      {steps.length > 0 && (
        <ul>
          {steps.map((v) => (
            <li key={v.stepId}>
              <code>{v.stepId}</code> {v.commands}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Import({
  s,
  c,
  project,
}: {
  s: PipelineState;
  c: PipelineController;
  project: string | null;
}) {
  const busy = s.busy !== null;
  const k = s.preview?.candidates[0];
  return (
    <div class="managers__form">
      <ScopeSelect
        label={T.PIPE_IMPORT_TARGET}
        value={s.importScope}
        project={project}
        onChange={(importScope) => c.set({ importScope })}
      />
      <SourceRow
        label={T.PIPE_SOURCE}
        value={s.source}
        hint=""
        desktop={c.desktop}
        typedAction={T.MCP_READ_FILE}
        busy={busy}
        onInput={(source) => c.set({ source })}
        onPick={() => void c.choose()}
        onRead={() => void c.previewImport()}
      />
      {s.busy === "preview" && <p class="managers__hint">{T.PIPE_PREVIEWING}</p>}
      {k && (
        <article class="managers__card">
          <p>{withCode(pipelineCandidateText(k).line)}</p>
          {pipelineCandidateText(k).problems !== null && (
            <p class="managers__problems">{withCode(pipelineCandidateText(k).problems!)}</p>
          )}
          <Validation k={k} />
          <span class="chip">{T.PIPE_STATUS[k.compatibility] ?? k.compatibility}</span>
          <div class="managers__actions">
            <button
              type="button"
              class="button--primary"
              disabled={busy || !k.compatible || k.alreadyInstalled}
              onClick={() => void c.importProgram()}
            >
              {T.PIPE_IMPORT}
            </button>
          </div>
        </article>
      )}
    </div>
  );
}

export default function PipelineManagerDialog(p: PipelineDialogProps) {
  const c = useMemo(() => new PipelineController(p.deps), []);
  const s = useStore(c.state);
  const project = p.deps.where().projectPath;
  useEffect(() => void c.load(), []);
  const tabs: [PipelineTab, string][] = [
    ["list", `${T.PIPE_TAB_LIST} · ${s.programs?.length ?? 0}`],
    ["import", T.PIPE_TAB_IMPORT],
  ];
  return (
    <ManagerFrame
      eyebrow={T.PIPE_EYEBROW}
      title={T.PIPE_TITLE}
      labelId="velmo-pipelines-title"
      onClose={p.onClose}
      returnFocus={p.returnFocus}
      tabs={tabs}
      tab={s.tab}
      onTab={(t) => c.setTab(t)}
      refresh={{ label: T.PIPE_REFRESH, run: () => void c.load(), disabled: s.loading }}
      state={s}
    >
      {s.tab === "list" ? <Programs s={s} c={c} /> : <Import s={s} c={c} project={project} />}
    </ManagerFrame>
  );
}
