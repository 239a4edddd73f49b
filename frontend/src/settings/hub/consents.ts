// The two consents: stored, announced to the page and, for error reports,
// the waiting queue dropped when withdrawn.
import {
  clearPendingErrorReports,
  readAutoErrorConsent,
  readUsageMetricsConsent,
  writeAutoErrorConsent,
  writeUsageMetricsConsent,
} from "../../storage/feedback";
import { pageStore, type KeyValueStore } from "../../storage/local";

export type Consent = "metrics" | "errors";

export const CONSENT_EVENTS: Record<Consent, string> = {
  metrics: "ruvo-anonymous-metrics-consent-change",
  errors: "ruvo-auto-error-consent-change",
};

export interface ConsentDeps {
  store: KeyValueStore | null;
  /** Announces a change to the page (a window event). */
  dispatch: (name: string, detail: boolean) => void;
}

export const pageConsentDeps = (): ConsentDeps => ({
  store: pageStore(),
  dispatch: (name, detail) => globalThis.dispatchEvent(new CustomEvent(name, { detail })),
});

export const readConsent = (kind: Consent, store: KeyValueStore | null = pageStore()): boolean =>
  kind === "metrics" ? readUsageMetricsConsent(store) : readAutoErrorConsent(store);

/** Stores the choice; the event goes out whether or not the write succeeded. */
export function setConsent(
  kind: Consent,
  on: boolean,
  deps: ConsentDeps = pageConsentDeps(),
): void {
  try {
    if (kind === "metrics") writeUsageMetricsConsent(on, deps.store);
    else {
      writeAutoErrorConsent(on, deps.store);
      if (!on) clearPendingErrorReports(deps.store);
    }
  } finally {
    deps.dispatch(CONSENT_EVENTS[kind], on);
  }
}
