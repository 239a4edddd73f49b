// The automatic error reports: a failure handed to the sink is queued (with
// consent only, once per fingerprint every 15 minutes, the last 20 kept)
// and sent; the queue is sent in order at start and when the consent comes
// on, and an accepted report leaves it. Nothing goes out without a service
// address. Single-threaded.
import type { KeyValueStore } from "../storage/local";
import { readPendingErrorReports, writePendingErrorReports } from "../storage/feedback";
import {
  automaticBody,
  automaticReport,
  DEDUP_MS,
  isAutomaticReport,
  readAnswer,
  type AutomaticReport,
  type Technical,
} from "./reports";

export interface ServiceDeps {
  /** The service's base address; empty when this build sends nothing. */
  baseUrl: string;
  fetch(url: string, init: RequestInit): Promise<Response>;
  store: KeyValueStore | null;
  now(): number;
  technical(): Technical;
}

export interface ErrorReportDeps extends ServiceDeps {
  consent(): boolean;
}

/** Posts `body` as JSON to the service; `keepalive` where the engine takes it. */
export async function postJson(
  deps: Pick<ServiceDeps, "baseUrl" | "fetch">,
  path: string,
  body: unknown,
  extra: RequestInit = {},
): Promise<Response> {
  const init: RequestInit = {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
    ...extra,
  };
  const url = `${deps.baseUrl}${path}`;
  if (!init.keepalive) return deps.fetch(url, init);
  try {
    return await deps.fetch(url, init);
  } catch {
    // Some engines refuse keep-alive on a request that needs a preflight:
    // the report stays queued either way, so a plain request is no loss.
    return deps.fetch(url, { ...init, keepalive: false });
  }
}

export class ErrorReportsController {
  private readonly seen = new Map<string, number>();
  private readonly sending = new Set<string>();
  /** Fingerprints asked for again while out. */
  private readonly again = new Set<string>();

  constructor(private readonly deps: ErrorReportDeps) {}

  /** The error sink: `origin` is the failure's context text. Never throws. */
  capture(error: unknown, origin: string): void {
    if (!this.deps.consent()) return;
    const now = this.deps.now();
    const report = automaticReport(error, origin, this.deps.technical().route, now);
    const queue = readPendingErrorReports(this.deps.store);
    const last = Math.max(
      this.seen.get(report.fingerprint) ?? -Infinity,
      ...queue.filter((r) => r.fingerprint === report.fingerprint).map((r) => Number(r.createdAt)),
    );
    if (now - last < DEDUP_MS) return;
    this.seen.set(report.fingerprint, now);
    writePendingErrorReports(
      [...queue, report as unknown as Record<string, unknown>],
      this.deps.store,
    );
    void this.send(report);
  }

  /** Sends the queued reports in order; each accepted one leaves the queue. */
  async flush(): Promise<void> {
    if (!this.deps.consent()) return;
    for (const r of readPendingErrorReports(this.deps.store)) {
      if (isAutomaticReport(r)) await this.send(r);
    }
  }

  private async send(report: AutomaticReport): Promise<void> {
    const fingerprint = report.fingerprint;
    if (this.deps.baseUrl === "") return;
    if (this.sending.has(fingerprint)) {
      // A trigger while this report is out: should that send fail, the
      // report must still go on this trigger, not wait for the next one.
      this.again.add(fingerprint);
      return;
    }
    this.sending.add(fingerprint);
    try {
      do {
        this.again.delete(fingerprint);
        if (await this.post(report)) return;
      } while (this.again.has(fingerprint) && this.deps.consent() && this.queued(fingerprint));
    } finally {
      this.sending.delete(fingerprint);
      this.again.delete(fingerprint);
    }
  }

  /** True when the service accepted the report, which then leaves the queue. */
  private async post(report: AutomaticReport): Promise<boolean> {
    try {
      const res = await postJson(
        this.deps,
        "/api/bugs",
        automaticBody(report, this.deps.technical()),
        { keepalive: true },
      );
      if (!(await readAnswer(res, false)).ok) return false;
      this.remove(report.fingerprint);
      return true;
    } catch {
      return false; // stays queued for the next start or consent
    }
  }

  private queued(fingerprint: string): boolean {
    return readPendingErrorReports(this.deps.store).some((r) => r.fingerprint === fingerprint);
  }

  private remove(fingerprint: string): void {
    const queue = readPendingErrorReports(this.deps.store);
    writePendingErrorReports(
      queue.filter((r) => r.fingerprint !== fingerprint),
      this.deps.store,
    );
  }
}
