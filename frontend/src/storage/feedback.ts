// Consents, the error-report queue, the installation ping's records, the
// legacy memory marker and dismissed update notices.
import {
  dismissedUpdateKey,
  KEY_ANONYMOUS_USAGE_METRICS,
  KEY_AUTO_ERROR_REPORTS,
  KEY_INSTALLATION_ID,
  KEY_INSTALLATION_LAST_SENT,
  KEY_LEGACY_MEMORY_DEFAULT,
  KEY_PENDING_ERROR_REPORTS,
} from "./keys";
import {
  isRecord,
  lastN,
  pageStore,
  readJson,
  readText,
  removeKey,
  writeJson,
  writeText,
  type KeyValueStore,
} from "./local";

export const MAX_PENDING_REPORTS = 20;

export const readAutoErrorConsent = (store: KeyValueStore | null = pageStore()) =>
  readText(KEY_AUTO_ERROR_REPORTS, store) === "true";
export const writeAutoErrorConsent = (on: boolean, store: KeyValueStore | null = pageStore()) =>
  writeText(KEY_AUTO_ERROR_REPORTS, on ? "true" : "false", store);
export const readUsageMetricsConsent = (store: KeyValueStore | null = pageStore()) =>
  readText(KEY_ANONYMOUS_USAGE_METRICS, store) === "true";
export const writeUsageMetricsConsent = (on: boolean, store: KeyValueStore | null = pageStore()) =>
  writeText(KEY_ANONYMOUS_USAGE_METRICS, on ? "true" : "false", store);

/** Reports waiting to be sent (objects), the last 20. */
export function readPendingErrorReports(
  store: KeyValueStore | null = pageStore(),
): Record<string, unknown>[] {
  const v = readJson(KEY_PENDING_ERROR_REPORTS, store);
  return Array.isArray(v) ? lastN(v.filter(isRecord), MAX_PENDING_REPORTS) : [];
}
export const writePendingErrorReports = (
  reports: Record<string, unknown>[],
  store: KeyValueStore | null = pageStore(),
) =>
  writeJson(KEY_PENDING_ERROR_REPORTS, lastN(reports.filter(isRecord), MAX_PENDING_REPORTS), store);
/** Withdrawn consent: the waiting reports go. */
export const clearPendingErrorReports = (store: KeyValueStore | null = pageStore()) =>
  removeKey(KEY_PENDING_ERROR_REPORTS, store);

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
export function readInstallationId(store: KeyValueStore | null = pageStore()): string | null {
  const v = readText(KEY_INSTALLATION_ID, store);
  return v !== null && UUID.test(v) ? v : null;
}
export const writeInstallationId = (id: string, store: KeyValueStore | null = pageStore()) =>
  writeText(KEY_INSTALLATION_ID, id, store);

const DAY = /^\d{4}-\d{2}-\d{2}$/;
export function readInstallationLastSent(store: KeyValueStore | null = pageStore()): string | null {
  const v = readText(KEY_INSTALLATION_LAST_SENT, store);
  return v !== null && DAY.test(v) ? v : null;
}
export const writeInstallationLastSent = (day: string, store: KeyValueStore | null = pageStore()) =>
  writeText(KEY_INSTALLATION_LAST_SENT, day, store);

/**
 * Whether the marker older versions left holds "1". Never written; removed
 * with `clearLegacyMemoryChoice` only once the back end took the choice, so
 * a failed first read does not lose it.
 */
export const readLegacyMemoryChoice = (store: KeyValueStore | null = pageStore()): boolean =>
  readText(KEY_LEGACY_MEMORY_DEFAULT, store) === "1";
export const clearLegacyMemoryChoice = (store: KeyValueStore | null = pageStore()) =>
  removeKey(KEY_LEGACY_MEMORY_DEFAULT, store);

/** Whether the update notice of `version` was dismissed (any stored value counts). */
export const isUpdateDismissed = (version: string, store: KeyValueStore | null = pageStore()) =>
  readText(dismissedUpdateKey(version), store) !== null;
export const dismissUpdate = (version: string, store: KeyValueStore | null = pageStore()) =>
  writeText(dismissedUpdateKey(version), "1", store);
