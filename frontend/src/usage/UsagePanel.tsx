// "Uso por vendor": the header, the summary, the filters, the vendor cards
// (the current model's provider first) and the local history.
import { useState } from "preact/hooks";
import { useStore } from "../ui/store";
import type { UsageController } from "./controller";
import { summaryCounts, visibleReports, type UsageFilter } from "./model";
import {
  EmptyState,
  UsageFilters,
  UsageHeader,
  UsageHistory,
  UsageSummary,
  VendorCard,
} from "./UsageSections";
import * as T from "./texts";
import "./usage.css";

export interface UsagePanelProps {
  usage: UsageController;
  currentProvider: string | null;
  now: () => number;
}

function Vendors(props: UsagePanelProps & { filter: UsageFilter; query: string }) {
  const s = useStore(props.usage.state);
  const { result } = s;
  const retry = { label: T.RETRY, run: () => props.usage.refresh(true) };
  if (!result) {
    if (s.error !== null && !s.loading)
      return <EmptyState title={T.FAILED} hint={s.error} action={retry} />;
    return <EmptyState title={T.LOADING} />;
  }
  if (result.reports.length === 0)
    return <EmptyState title={T.NO_LIMITS} hint={T.NO_LIMITS_HINT} />;
  const shown = visibleReports(result.reports, props.filter, props.query, props.currentProvider);
  if (shown.length === 0) return <EmptyState title={T.NO_MATCH} hint={T.NO_MATCH_HINT} />;
  const now = props.now();
  return (
    <div class="usage__cards">
      {shown.map((r) => (
        <VendorCard
          key={`${r.provider}:${r.accountKey ?? ""}`}
          report={r}
          now={now}
          current={r.provider === props.currentProvider}
        />
      ))}
    </div>
  );
}

export function UsagePanel(props: UsagePanelProps) {
  const { usage } = props;
  const s = useStore(usage.state);
  const [filter, setFilter] = useState<UsageFilter>("all");
  const [query, setQuery] = useState("");
  const counts = summaryCounts(s.result?.reports ?? []);
  return (
    <div class="usage">
      <UsageHeader
        result={s.result}
        error={s.error}
        loading={s.loading}
        onRefresh={() => usage.refresh(true)}
      />
      <UsageSummary
        critical={counts.critical}
        warning={counts.warning}
        filter={filter}
        onFilter={setFilter}
      />
      <UsageFilters filter={filter} query={query} onFilter={setFilter} onQuery={setQuery} />
      <Vendors {...props} filter={filter} query={query} />
      <UsageHistory records={s.history} onClear={() => usage.clearHistory()} />
    </div>
  );
}
