// The usage view's sections: the header lines, the summary buttons, the
// filter and search, one vendor card, and the local history.
import { useState } from "preact/hooks";
import type { VendorLimit, VendorUsageReport, VendorUsageResult } from "../contract/commands.gen";
import { Modal } from "../ui/Modal";
import {
  costLine,
  displayName,
  formatCount,
  historyGroups,
  historyTotals,
  limitLevel,
  limitPercent,
  limitText,
  plural,
  pressureLabel,
  resetText,
  tokensLine,
  updatedLine,
  withoutEndpointLine,
  type UsageFilter,
} from "./model";
import type { UsageRecord } from "../storage/models";
import * as T from "./texts";

export function UsageHeader(props: {
  result: VendorUsageResult | null;
  error: string | null;
  loading: boolean;
  onRefresh: () => void;
}) {
  const { result, error } = props;
  const without = result ? withoutEndpointLine(result) : null;
  const vendors = result?.reports.length ?? 0;
  return (
    <header class="usage__head">
      <span class="usage__eyebrow">{T.EYEBROW}</span>
      <strong>{T.VIEW_USAGE}</strong>
      <button
        type="button"
        class="usage__refresh"
        onClick={props.onRefresh}
        aria-busy={props.loading}
      >
        {T.REFRESH}
      </button>
      {result && (
        <p class="usage__line">
          {updatedLine(result)} · {T.VENDOR_COUNT(formatCount(vendors), vendors === 1)}
        </p>
      )}
      {(error ?? result?.error) && (
        <p class="usage__error" role="alert">
          {error ?? result?.error}
        </p>
      )}
      {without && <p class="usage__line">{without}</p>}
    </header>
  );
}

function SummaryButton(props: {
  count: number;
  label: string;
  active: boolean;
  level: string;
  onToggle: () => void;
}) {
  const { count, active } = props;
  return (
    <button
      type="button"
      class={`usage__summary usage__summary--${props.level}`}
      aria-pressed={active}
      disabled={count === 0}
      onClick={props.onToggle}
    >
      <strong>{formatCount(count)}</strong> {props.label}
      <span class="usage__summary-action">
        {count === 0 ? T.NONE : active ? T.SEE_VENDORS : T.SEE_LIMITS}
      </span>
    </button>
  );
}

export function UsageSummary(props: {
  critical: number;
  warning: number;
  filter: UsageFilter;
  onFilter: (f: UsageFilter) => void;
}) {
  const { critical, warning, filter, onFilter } = props;
  if (critical === 0 && warning === 0) return null;
  const toggle = (f: UsageFilter) => onFilter(filter === f ? "all" : f);
  return (
    <div class="usage__summaries">
      <SummaryButton
        count={critical}
        label={T.CRITICAL_COUNT}
        level="critical"
        active={filter === "critical"}
        onToggle={() => toggle("critical")}
      />
      <SummaryButton
        count={warning}
        label={T.WARNING_COUNT}
        level="warning"
        active={filter === "warning"}
        onToggle={() => toggle("warning")}
      />
    </div>
  );
}

export function UsageFilters(props: {
  filter: UsageFilter;
  query: string;
  onFilter: (f: UsageFilter) => void;
  onQuery: (q: string) => void;
}) {
  return (
    <div class="usage__filters">
      <select
        aria-label={T.FILTER_LABEL}
        value={props.filter}
        onChange={(e) => props.onFilter(e.currentTarget.value as UsageFilter)}
      >
        {(Object.keys(T.FILTERS) as UsageFilter[]).map((f) => (
          <option key={f} value={f}>
            {T.FILTERS[f]}
          </option>
        ))}
      </select>
      <input
        type="search"
        aria-label={T.SEARCH_LABEL}
        placeholder={T.SEARCH_LABEL}
        value={props.query}
        onInput={(e) => props.onQuery(e.currentTarget.value)}
      />
    </div>
  );
}

function LimitLine(props: { limit: VendorLimit; now: number }) {
  const { limit } = props;
  const p = limitPercent(limit);
  const level = limitLevel(limit);
  return (
    <li class={`usage__limit usage__limit--${level}`}>
      <div class="usage__limit-row">
        <span>{limit.label}</span>
        <span>{limitText(limit)}</span>
      </div>
      <div class="usage__bar" aria-hidden="true">
        <span style={{ width: `${level === "exhausted" ? 100 : (p ?? 0)}%` }} />
      </div>
      <small>{resetText(limit.window?.resetsAt, props.now)}</small>
    </li>
  );
}

export function VendorCard(props: { report: VendorUsageReport; now: number; current: boolean }) {
  const { report } = props;
  const label = pressureLabel(report);
  const n = report.limits.length;
  return (
    <article class={`usage__card${props.current ? " usage__card--current" : ""}`}>
      <header class="usage__card-head">
        <strong>{displayName(report.provider)}</strong>
        <span class={`usage__pressure usage__pressure--${label.level}`} title={label.tip}>
          {label.text}
        </span>
        <small>
          {report.accountLabel ? `${report.accountLabel} · ` : ""}
          {plural(n, T.LIMIT_ONE, T.LIMIT_MANY)}
        </small>
      </header>
      <ul class="usage__limits">
        {report.limits.map((l) => (
          <LimitLine key={l.id} limit={l} now={props.now} />
        ))}
      </ul>
      {report.notes.map((note, i) => (
        <p key={i} class="usage__note">
          {note}
        </p>
      ))}
    </article>
  );
}

export function EmptyState(props: {
  title: string;
  hint?: string;
  action?: { label: string; run: () => void };
}) {
  return (
    <div class="usage__empty">
      <strong>{props.title}</strong>
      {props.hint && <p>{props.hint}</p>}
      {props.action && (
        <button type="button" onClick={props.action.run}>
          {props.action.label}
        </button>
      )}
    </div>
  );
}

const when = new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" });
const tokensOrDash = (n: number | null) => (n === null ? "—" : formatCount(n));

export function UsageHistory(props: { records: readonly UsageRecord[]; onClear: () => void }) {
  const [asking, setAsking] = useState(false);
  const groups = historyGroups(props.records);
  const totals = historyTotals(groups);
  return (
    <section class="usage__history" aria-labelledby="usage-history-title">
      <h3 id="usage-history-title">{T.HISTORY_TITLE}</h3>
      {groups.length === 0 ? (
        <p class="usage__note">{T.HISTORY_EMPTY}</p>
      ) : (
        <>
          <p class="usage__line">
            {totals.tokens !== null && `${tokensLine(totals.tokens)} · `}
            {costLine(totals.cost)}
          </p>
          <ul class="usage__groups">
            {groups.map((g) => (
              <li key={`${g.provider}/${g.modelId}`}>
                <strong>
                  {displayName(g.provider)} · {g.modelId}
                </strong>
                <small>
                  {[
                    g.turns > 0 && plural(g.turns, T.TURN_ONE, T.TURN_MANY),
                    g.tasks > 0 && plural(g.tasks, T.TASK_ONE, T.TASK_MANY),
                    `${tokensOrDash(g.inputTokens)} → ${tokensOrDash(g.outputTokens)} tokens`,
                    costLine(g.costUsd),
                    when.format(new Date(g.lastUsed)),
                  ]
                    .filter(Boolean)
                    .join(" · ")}
                </small>
              </li>
            ))}
          </ul>
          <button type="button" onClick={() => setAsking(true)}>
            {T.CLEAR_HISTORY}
          </button>
        </>
      )}
      {asking && (
        <Modal
          eyebrow={T.EYEBROW}
          title={T.CLEAR_ASK}
          labelId="usage-clear-title"
          onCancel={() => setAsking(false)}
        >
          <div class="modal__actions">
            <button type="button" onClick={() => setAsking(false)}>
              {T.CLEAR_CANCEL}
            </button>
            <button
              type="button"
              class="modal__primary"
              onClick={() => {
                setAsking(false);
                props.onClear();
              }}
            >
              {T.CLEAR_CONFIRM}
            </button>
          </div>
        </Modal>
      )}
    </section>
  );
}
