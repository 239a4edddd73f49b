import { useEffect, useMemo, useState } from "preact/hooks";
import { useStore } from "../ui/store";
import { diagnosticsDocument, PerformanceMonitor, type PerformanceSamples } from "./performance";
import { PERF_COPIED, PERF_COPY, PERF_COPY_UNAVAILABLE, PERF_TITLE } from "./texts";

const ms = (v: number | null) => (v === null ? "—" : `${Math.round(v)} ms`);

export interface ClipboardLike {
  writeText(text: string): Promise<void>;
}

function pageClipboard(): ClipboardLike | null {
  const nav = (globalThis as { navigator?: { clipboard?: ClipboardLike } }).navigator;
  return nav?.clipboard ?? null;
}

/**
 * "Desempenho local": sampling runs only while the panel is mounted.
 * `open` and `onToggle` come from the panel's stored open state.
 */
export function PerformancePanel(props: {
  host: string;
  /** The page's samples, made once by the wiring: they outlive the panel. */
  samples: PerformanceSamples;
  open: boolean;
  onToggle: () => void;
  clipboard?: ClipboardLike | null;
}) {
  const monitor = useMemo(
    () => new PerformanceMonitor(props.host, props.samples),
    [props.host, props.samples],
  );
  useEffect(() => {
    monitor.start();
    return () => monitor.stop();
  }, [monitor]);
  const m = useStore(monitor.store);
  const [copyState, setCopyState] = useState<string | null>(null);

  const copy = async () => {
    const clipboard = props.clipboard === undefined ? pageClipboard() : props.clipboard;
    try {
      if (!clipboard) throw new Error("no clipboard");
      await clipboard.writeText(diagnosticsDocument(monitor.flush(), new Date()));
      setCopyState(PERF_COPIED);
    } catch {
      setCopyState(PERF_COPY_UNAVAILABLE);
    }
  };

  return (
    <section class="perf-panel">
      <button
        type="button"
        class="perf-panel__toggle"
        aria-expanded={props.open}
        onClick={props.onToggle}
      >
        {PERF_TITLE}
      </button>
      {props.open && (
        <div class="perf-panel__body">
          <p>{m.host}</p>
          <dl>
            <dt>Tarefas longas</dt>
            <dd>
              {m.longTaskCount} · {ms(m.longestLongTaskMs)}
            </dd>
            <dt>Atraso do laço de eventos (p95)</dt>
            <dd>{ms(m.eventLoopDelayP95Ms)}</dd>
            <dt>Atraso de entrada (p95)</dt>
            <dd>{ms(m.inputDelayP95Ms)}</dd>
            <dt>Duração das interações (p95)</dt>
            <dd>{ms(m.interactionP95Ms)}</dd>
            <dt>Maior atraso recente</dt>
            <dd>{ms(m.largestRecentDelayMs)}</dd>
            <dt>Última leitura do histórico · falhas</dt>
            <dd>
              {m.lastHistoryLoad
                ? `${ms(m.lastHistoryLoad.durationMs)} · ${m.lastHistoryLoad.messageCount}`
                : "—"}{" "}
              · {m.failedHistoryLoads}
            </dd>
          </dl>
          <button type="button" onClick={copy}>
            {PERF_COPY}
          </button>
          {copyState && <span role="status">{copyState}</span>}
        </div>
      )}
    </section>
  );
}
