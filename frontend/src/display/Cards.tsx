// The side cards of a run: its activity and trace, the delegated subagents
// with their transcripts, and the context card.
import { contextPercentText } from "../shell/status";
import { Fragment } from "preact";
import { useEffect, useState } from "preact/hooks";
import { messageText, type AgentMessage } from "../messages";
import type { ActivityStep, SubagentTranscript } from "../agent/state";
import {
  CATEGORY_FILTERS,
  STATE_LABELS,
  formatDuration,
  formatRunTotal,
  runHeadline,
  runTotal,
  toolLabel,
  traceSteps,
  type TurnSpan,
} from "./activity";
import {
  progressText,
  subagentCounts,
  subagentStatusLabel,
  transcriptMessages,
  TRANSCRIPT_NOTE,
  type Subagent,
} from "./subagents";
import * as texts from "./texts";

/** Redraws every second while `running`, answering the current time. */
function useTicking(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running]);
  return running ? now : Date.now();
}

/** The run's activity: headline, total time, the trace filtered by category, 8 steps at a time. */
export function RunActivity(props: {
  steps: readonly ActivityStep[];
  running: boolean;
  replied: boolean;
  /** The latest turn's span, so the total covers the answer written after the last tool. */
  turn?: TurnSpan;
  /** The current time; the card keeps its own clock when absent. */
  now?: number;
}) {
  const [filter, setFilter] = useState<(typeof CATEGORY_FILTERS)[number]>("Etapas");
  const [pages, setPages] = useState(1);
  const [open, setOpen] = useState<string | null>(null);
  const clock = useTicking(props.running && props.now === undefined);
  const { shown, more, firstNumber } = traceSteps(props.steps, filter, pages);
  const total = runTotal(props.steps, props.running, props.now ?? clock, props.turn);
  return (
    <section class="act" aria-label={texts.ACTIVITY_TITLE}>
      <header>
        <strong class="act-headline">
          {runHeadline(props.running, props.steps, props.replied)}
        </strong>
        {total !== null && <span class="act-total">{formatRunTotal(total)}</span>}
      </header>
      <div class="act-filters" role="tablist">
        {CATEGORY_FILTERS.map((f) => (
          <button
            key={f}
            type="button"
            role="tab"
            aria-selected={f === filter}
            onClick={() => (setFilter(f), setPages(1))}
          >
            {f}
          </button>
        ))}
      </div>
      <ol class="act-trace" reversed start={firstNumber}>
        {shown.map((s) => {
          const d = s.endedAt !== undefined ? formatDuration(s.endedAt - s.startedAt) : null;
          return (
            <li key={s.id} class="act-step" data-state={s.state}>
              <button
                type="button"
                aria-expanded={s.detail ? open === s.id : undefined}
                onClick={() => setOpen(open === s.id ? null : s.id)}
              >
                <span class="act-name">{toolLabel(s.toolName)}</span>
                <span class="act-summary" title={s.summary}>
                  {s.summary}
                </span>
                <span class="act-state">
                  {STATE_LABELS[s.state]}
                  {d && <span class="act-duration"> · {d}</span>}
                </span>
              </button>
              {open === s.id && s.detail && <pre class="act-detail">{s.detail}</pre>}
            </li>
          );
        })}
      </ol>
      {more && (
        <button type="button" class="act-more" onClick={() => setPages(pages + 1)}>
          {more}
        </button>
      )}
    </section>
  );
}

function Transcript(props: { transcript: SubagentTranscript | undefined }) {
  const t = props.transcript;
  if (!t) return null;
  if (t.error) return <p class="sub-error">{t.error}</p>;
  return (
    <div class="sub-transcript">
      <p class="sub-note">{TRANSCRIPT_NOTE}</p>
      {transcriptMessages(t.messages).map((m: AgentMessage, i: number) => (
        <div key={i} class={`sub-msg sub-${m.role}`}>
          <pre>{messageText(m) || m.errorMessage}</pre>
        </div>
      ))}
    </div>
  );
}

/** The card "Agentes delegados". */
export function SubagentsCard(props: {
  subagents: readonly Subagent[];
  live: boolean;
  error: string | null;
  transcripts: Record<string, SubagentTranscript>;
  onLoadTranscript?: (id: string) => void;
}) {
  const [open, setOpen] = useState<string | null>(null);
  return (
    <section class="sub" aria-label={texts.SUBAGENTS_TITLE}>
      <header>
        <strong>{texts.SUBAGENTS_TITLE}</strong>{" "}
        <span class="sub-mode">{props.live ? texts.SUBAGENTS_LIVE : texts.SUBAGENTS_POLL}</span>
      </header>
      {props.error ? (
        <p class="sub-error">{texts.SUBAGENTS_ERROR + props.error}</p>
      ) : props.subagents.length === 0 ? (
        <p class="sub-empty">{texts.SUBAGENTS_EMPTY}</p>
      ) : (
        <>
          <p class="sub-counts">{subagentCounts(props.subagents).join(" · ")}</p>
          <ul>
            {props.subagents.map((s) => {
              const p = progressText(s);
              return (
                <li key={s.id} data-status={s.status}>
                  <span class="sub-agent">{s.agent}</span>{" "}
                  <span class="sub-status">{subagentStatusLabel(s.status)}</span>
                  {p && <p class="sub-progress">{p}</p>}
                  <button
                    type="button"
                    onClick={() => {
                      const next = open === s.id ? null : s.id;
                      setOpen(next);
                      if (next) props.onLoadTranscript?.(s.id);
                    }}
                  >
                    {texts.TRANSCRIPT_OPEN}
                  </button>
                  {open === s.id && <Transcript transcript={props.transcripts[s.id]} />}
                </li>
              );
            })}
          </ul>
        </>
      )}
    </section>
  );
}

/** The context card: usage bar, compaction and the explainer. */
export function ContextCard(props: {
  percent: number | null;
  tokens: number | null;
  compacting: boolean;
  autoCompaction: boolean;
  onCompact?: () => void;
  onAutoCompaction?: (enabled: boolean) => void;
}) {
  const pct = props.percent === null ? null : Math.min(100, Math.max(0, props.percent));
  return (
    <section class="ctx" aria-label={texts.CONTEXT_TITLE}>
      {pct !== null && (
        <div
          class="ctx-bar"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(pct)}
        >
          <div style={{ width: `${pct}%` }} />
        </div>
      )}
      {pct !== null && <span class="ctx-percent">{contextPercentText(pct)}</span>}
      {props.tokens !== null && <p class="ctx-tokens">{texts.tokensInUse(props.tokens)}</p>}
      <button type="button" disabled={props.compacting} onClick={() => props.onCompact?.()}>
        {props.compacting ? texts.COMPACTING : texts.COMPACT}
      </button>
      <label class="ctx-auto">
        <input
          type="checkbox"
          role="switch"
          checked={props.autoCompaction}
          onChange={(e) => {
            // The switch shows the agent's setting: it moves once the agent confirms.
            const el = e.currentTarget as HTMLInputElement;
            const want = el.checked;
            el.checked = props.autoCompaction;
            props.onAutoCompaction?.(want);
          }}
        />
        {texts.AUTO_COMPACTION}
      </label>
      <dl class="ctx-explainer">
        {texts.EXPLAINER.map(([term, what]) => (
          <Fragment key={term}>
            <dt>{term}</dt>
            <dd>{what}</dd>
          </Fragment>
        ))}
      </dl>
    </section>
  );
}

/** The agent's last error lines; also while no session is connected (a crash is when they matter). */
export function DiagnosticsCard(props: { lines: readonly string[] }) {
  if (props.lines.length === 0) return null;
  return (
    <section class="ctx-diagnostics" aria-label={texts.DIAGNOSTICS_TITLE}>
      <strong>{texts.DIAGNOSTICS_TITLE}</strong>
      <pre>{props.lines.join("\n")}</pre>
    </section>
  );
}
