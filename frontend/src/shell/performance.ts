// Local performance diagnostics: event-loop delay sampled every 500 ms
// while the page is visible, plus long tasks and input timings where the
// engine reports them (WebKitGTK reports neither), and the history loads
// the session view reports.
import { createStore, type Store } from "../ui/store";
import { HOST_LABEL_BROWSER, HOST_LABEL_MAC, HOST_LABEL_OTHER, HOST_LABEL_WINDOWS } from "./texts";

export const SAMPLE_INTERVAL_MS = 500;
export const DELAY_THRESHOLD_MS = 50;
export const SAMPLES_KEPT = 40;
export const PANEL_BATCH_MS = 500;
export const DIAGNOSTICS_SCHEMA = "velmo-ui-performance/v1";

/** The value at rank ceil(0.95·n) of the sorted samples; null when there are none. */
export function percentile95(samples: readonly number[]): number | null {
  if (samples.length === 0) return null;
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.ceil(0.95 * sorted.length) - 1];
}

export function hostLabel(desktop: boolean, platform: string | undefined): string {
  if (!desktop) return HOST_LABEL_BROWSER;
  if (platform === "windows") return HOST_LABEL_WINDOWS;
  if (platform === "macos") return HOST_LABEL_MAC;
  return HOST_LABEL_OTHER;
}

export interface PerformanceMetrics {
  host: string;
  longTaskCount: number;
  longestLongTaskMs: number | null;
  eventLoopDelayP95Ms: number | null;
  inputDelayP95Ms: number | null;
  interactionP95Ms: number | null;
  largestRecentDelayMs: number | null;
  lastHistoryLoad: { durationMs: number; messageCount: number } | null;
  failedHistoryLoads: number;
}

const keep = (list: number[], value: number) => {
  list.push(value);
  if (list.length > SAMPLES_KEPT) list.shift();
};
const maxOf = (list: number[]) => (list.length ? Math.max(...list) : null);

/** Collects samples; pure bookkeeping, the timers live in `PerformanceMonitor`. */
export class PerformanceSamples {
  readonly eventLoop: number[] = [];
  readonly longTasks: number[] = [];
  readonly inputDelays: number[] = [];
  readonly interactions: number[] = [];
  longTaskCount = 0;
  lastHistoryLoad: { durationMs: number; messageCount: number } | null = null;
  failedHistoryLoads = 0;

  /** One tick of the sampler: `delay` is how late it fired beyond the expected time. */
  tick(delayMs: number): boolean {
    if (delayMs < DELAY_THRESHOLD_MS) return false;
    keep(this.eventLoop, delayMs);
    return true;
  }
  longTask(durationMs: number) {
    this.longTaskCount += 1;
    keep(this.longTasks, durationMs);
  }
  input(delayMs: number, durationMs: number) {
    keep(this.inputDelays, delayMs);
    keep(this.interactions, durationMs);
  }
  historyLoad(ok: boolean, durationMs: number, messageCount: number) {
    if (ok) this.lastHistoryLoad = { durationMs, messageCount };
    else this.failedHistoryLoads += 1;
  }

  metrics(host: string): PerformanceMetrics {
    return {
      host,
      longTaskCount: this.longTaskCount,
      longestLongTaskMs: maxOf(this.longTasks),
      eventLoopDelayP95Ms: percentile95(this.eventLoop),
      inputDelayP95Ms: percentile95(this.inputDelays),
      interactionP95Ms: percentile95(this.interactions),
      largestRecentDelayMs: maxOf([...this.eventLoop, ...this.inputDelays]),
      lastHistoryLoad: this.lastHistoryLoad,
      failedHistoryLoads: this.failedHistoryLoads,
    };
  }
}

/** The JSON the "copy" button puts on the clipboard, indented by two spaces. */
export function diagnosticsDocument(metrics: PerformanceMetrics, now: Date): string {
  return JSON.stringify(
    { schema: DIAGNOSTICS_SCHEMA, generatedAt: now.toISOString(), metrics },
    null,
    2,
  );
}

interface Clock {
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: Clock = {
  now: () => performance.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/**
 * Runs the sampler and observers while started and publishes metrics to
 * `store` at most every 500 ms.
 */
export class PerformanceMonitor {
  readonly store: Store<PerformanceMetrics>;
  private interval: unknown = null;
  private batch: unknown = null;
  private expected = 0;
  private observers: PerformanceObserver[] = [];
  private stopVisibility: (() => void) | null = null;

  constructor(
    private readonly host: string,
    private readonly samples: PerformanceSamples,
    private readonly clock: Clock = realClock,
    private readonly doc: {
      visibilityState?: string;
      addEventListener?: Document["addEventListener"];
      removeEventListener?: Document["removeEventListener"];
    } | null = typeof document === "undefined" ? null : document,
  ) {
    this.store = createStore(samples.metrics(host));
  }

  start(): void {
    this.startSampler();
    this.observe();
    if (this.doc?.addEventListener) {
      const on = () =>
        this.doc?.visibilityState === "hidden" ? this.stopSampler() : this.startSampler();
      this.doc.addEventListener("visibilitychange", on);
      this.stopVisibility = () => this.doc?.removeEventListener?.("visibilitychange", on);
    }
  }

  stop(): void {
    this.stopSampler();
    for (const o of this.observers) o.disconnect();
    this.observers = [];
    this.stopVisibility?.();
    this.stopVisibility = null;
    if (this.batch !== null) this.clock.clearTimeout(this.batch);
    this.batch = null;
  }

  /** Publishes now (used by the copy button so it copies what is current). */
  flush(): PerformanceMetrics {
    const m = this.samples.metrics(this.host);
    this.store.set(m);
    return m;
  }

  private schedule() {
    if (this.batch !== null) return;
    this.batch = this.clock.setTimeout(() => {
      this.batch = null;
      this.flush();
    }, PANEL_BATCH_MS);
  }

  private startSampler() {
    if (this.interval !== null || this.doc?.visibilityState === "hidden") return;
    this.expected = this.clock.now() + SAMPLE_INTERVAL_MS;
    this.interval = this.clock.setInterval(() => {
      const now = this.clock.now();
      const delay = now - this.expected;
      this.expected = now + SAMPLE_INTERVAL_MS;
      if (this.samples.tick(delay)) this.schedule();
    }, SAMPLE_INTERVAL_MS);
  }

  private stopSampler() {
    if (this.interval !== null) this.clock.clearInterval(this.interval);
    this.interval = null;
  }

  private observe() {
    const PO = (globalThis as { PerformanceObserver?: typeof PerformanceObserver })
      .PerformanceObserver;
    const types = PO?.supportedEntryTypes ?? [];
    if (!PO) return;
    if (types.includes("longtask")) {
      const o = new PO((list) => {
        for (const e of list.getEntries()) this.samples.longTask(e.duration);
        this.schedule();
      });
      o.observe({ type: "longtask", buffered: false });
      this.observers.push(o);
    }
    if (types.includes("event")) {
      const o = new PO((list) => {
        for (const e of list.getEntries() as (PerformanceEventTiming & {
          interactionId?: number;
        })[]) {
          if (!e.interactionId) continue;
          this.samples.input(e.processingStart - e.startTime, e.duration);
        }
        this.schedule();
      });
      o.observe({ type: "event", buffered: false } as PerformanceObserverInit);
      this.observers.push(o);
    }
  }
}
