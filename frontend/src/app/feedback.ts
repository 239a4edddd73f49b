// The feedback feature: the automatic error reports, the manual report and
// the installation ping, over the feedback service.
import { ErrorReportsController, type ServiceDeps } from "../feedback/controller";
import { ManualReportController } from "../feedback/manual";
import { InstallPing } from "../feedback/ping";
import { CONSENT_EVENTS } from "../settings/hub/consents";
import { APP_VERSION, FEEDBACK_BASE_URL } from "../shell/buildInfo";
import { UiFailures } from "../shell/errorReports";
import { readAutoErrorConsent, readUsageMetricsConsent } from "../storage/feedback";
import { pageStore } from "../storage/local";
import type { PageHost } from "./host";
import type { Wiring } from "./wiring";

export interface FeedbackFeature {
  /** Where the page's interface failures go: kept until the error reports take them. */
  failures: UiFailures;
  errorReports: ErrorReportsController;
  manualReport: ManualReportController;
  ping: InstallPing;
}

/** Builds the reports' and the ping's controllers. Page thread; once per page. */
export function buildFeedback(host: PageHost): FeedbackFeature {
  const service: ServiceDeps = {
    baseUrl: FEEDBACK_BASE_URL,
    fetch: (url, init) => fetch(url, init),
    store: pageStore(),
    now: host.now,
    technical: () => ({
      appVersion: APP_VERSION,
      platform: typeof navigator === "undefined" ? "" : navigator.platform,
      route: typeof location === "undefined" ? "/" : location.pathname,
    }),
  };
  const errorReports = new ErrorReportsController({
    ...service,
    consent: () => readAutoErrorConsent(service.store),
  });
  const ping = new InstallPing({
    ...service,
    consent: () => readUsageMetricsConsent(service.store),
    randomUUID: host.uuid,
    userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent,
    appVersion: APP_VERSION,
  });
  return {
    failures: new UiFailures(),
    errorReports,
    manualReport: new ManualReportController(service),
    ping,
  };
}

/**
 * Starts the error reports, the installation ping and the phone pairing for
 * the life of the page: the sink takes the failures (those before it too),
 * the queue and the ping go at once and again whenever their consent
 * changes; a stored pairing resumes publishing.
 */
export function startFeedback(
  w: Pick<Wiring, "failures" | "errorReports" | "ping" | "pairing">,
): () => void {
  w.failures.setSink((error, context) => w.errorReports.capture(error, context));
  const stopPairing = w.pairing.start();
  const flush = () => void w.errorReports.flush();
  const ping = () => void w.ping.trigger();
  flush();
  ping();
  globalThis.addEventListener(CONSENT_EVENTS.errors, flush);
  globalThis.addEventListener(CONSENT_EVENTS.metrics, ping);
  return () => {
    globalThis.removeEventListener(CONSENT_EVENTS.errors, flush);
    globalThis.removeEventListener(CONSENT_EVENTS.metrics, ping);
    stopPairing();
    w.failures.setSink(null);
  };
}
