// The report records and the service's answer, as plain functions: the
// automatic report of a failure, its fingerprint, the manual report's body,
// the platform names and what counts as accepted. Pure.
import { DESCRIPTION_LIMIT, TEXT_LIMIT, cut, redact } from "./redact";
import { AUTO_DESCRIPTION, UNEXPECTED_FAILURE } from "./texts";

export const DEDUP_MS = 15 * 60 * 1000;
export const TITLE_LIMIT = 160;
export const NAME_LIMIT = 80;
export const FINGERPRINT_LIMIT = 180;

export interface AutomaticReport {
  title: string;
  description: string;
  diagnostics: { name: string; message: string; fingerprint: string; frames: string[] };
  fingerprint: string;
  createdAt: number;
}

/** name ":" message, lower-cased, blanks folded, cut to 180. */
export const fingerprintOf = (name: string, message: string) =>
  cut(`${name}:${message}`.toLowerCase().replace(/\s+/g, " "), FINGERPRINT_LIMIT);

function parts(error: unknown): { name: string; message: string; stack: string } {
  if (error instanceof Error)
    return { name: error.name || "Error", message: error.message, stack: error.stack ?? "" };
  if (typeof error === "object" && error !== null) {
    const e = error as { name?: unknown; message?: unknown; stack?: unknown };
    return {
      name: typeof e.name === "string" && e.name ? e.name : "Error",
      message: typeof e.message === "string" ? e.message : "",
      stack: typeof e.stack === "string" ? e.stack : "",
    };
  }
  return { name: "Error", message: error === undefined ? "" : String(error), stack: "" };
}

/** The queued form of a failure seen at `route` in `origin` ("erro de interface", …). */
export function automaticReport(
  error: unknown,
  origin: string,
  route: string,
  now: number,
): AutomaticReport {
  const raw = parts(error);
  const name = cut(redact(raw.name), NAME_LIMIT);
  const message = redact(raw.message) || UNEXPECTED_FAILURE;
  const fingerprint = fingerprintOf(name, message);
  return {
    title: cut(`${name}: ${message}`, TITLE_LIMIT),
    description: AUTO_DESCRIPTION(origin, redact(route)),
    diagnostics: {
      name,
      message,
      fingerprint,
      // Redacted whole before it is split, so a key wrapped over two lines
      // is found as one.
      frames: redact(raw.stack, Number.MAX_SAFE_INTEGER)
        .split("\n")
        .slice(1, 5)
        .map((l) => cut(l.trim(), TEXT_LIMIT)),
    },
    fingerprint,
    createdAt: now,
  };
}

/** A queued entry this version can send: anything else in the stored list is left out. */
export function isAutomaticReport(
  v: Record<string, unknown>,
): v is Record<string, unknown> & AutomaticReport {
  const d = v.diagnostics;
  return (
    typeof v.title === "string" &&
    typeof v.description === "string" &&
    typeof v.fingerprint === "string" &&
    typeof v.createdAt === "number" &&
    Number.isFinite(v.createdAt) &&
    typeof d === "object" &&
    d !== null &&
    !Array.isArray(d)
  );
}

export interface Technical {
  appVersion: string;
  platform: string;
  route: string;
}

export const automaticBody = (r: AutomaticReport, t: Technical) => ({
  kind: "automatic",
  category: "crash",
  title: r.title,
  description: r.description,
  diagnostics: r.diagnostics,
  fingerprint: r.fingerprint,
  appVersion: t.appVersion,
  platform: t.platform,
  route: redact(t.route),
});

export type Category = "bug" | "visual" | "performance" | "other";
export interface ManualForm {
  category: Category;
  title: string;
  description: string;
  expected: string;
  steps: string;
  actual: string;
}

export const manualBody = (f: ManualForm, t: Technical) => ({
  kind: "manual",
  category: f.category,
  title: cut(redact(f.title, TITLE_LIMIT), TITLE_LIMIT),
  description: redact(f.description, DESCRIPTION_LIMIT),
  expected: redact(f.expected),
  actual: redact(f.actual),
  steps: redact(f.steps),
  appVersion: t.appVersion,
  platform: t.platform,
  route: redact(t.route),
});

/** The ping's platform name from a user agent. */
export function pingPlatform(userAgent: string): "windows" | "macos" | "linux" | "web" {
  if (userAgent.includes("Windows")) return "windows";
  if (userAgent.includes("Macintosh") || userAgent.includes("Mac OS")) return "macos";
  if (userAgent.includes("Linux") || userAgent.includes("X11")) return "linux";
  return "web";
}

export type Answer =
  { ok: true; reference: string | null } | { ok: false; error: string | null; confirmed: false };

/** Reads a service answer: HTTP success, JSON content type, `ok` true (and a text `reference` when asked). */
export async function readAnswer(res: Response, needReference: boolean): Promise<Answer> {
  const type = res.headers.get("content-type") ?? "";
  let body: unknown = null;
  if (/^application\/json\s*(;|$)/i.test(type)) {
    try {
      body = await res.json();
    } catch {
      body = null;
    }
  }
  const obj =
    typeof body === "object" && body !== null && !Array.isArray(body)
      ? (body as Record<string, unknown>)
      : {};
  const reference = typeof obj.reference === "string" ? obj.reference : null;
  if (res.ok && obj.ok === true && (!needReference || reference !== null))
    return { ok: true, reference };
  return { ok: false, error: typeof obj.error === "string" ? obj.error : null, confirmed: false };
}
