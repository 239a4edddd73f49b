// The update check: a JSON manifest at an HTTPS address fixed at build
// time, compared with the installed version.

export const TEXT_UPDATE_HTTP = (status: number) =>
  `O servidor de atualizações respondeu HTTP ${status}.`;
export const TEXT_UPDATE_INVALID = "O manifesto de atualização está inválido.";
export const TEXT_UPDATE_INCOMPLETE = "O manifesto de atualização está incompleto.";

export interface UpdateOffer {
  version: string;
  installerUrl: string;
  releaseNotesUrl?: string;
  publishedAt?: string;
}

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

/** `value` resolved against `base` when that gives an https address; null otherwise. */
export function resolveHttps(value: unknown, base?: string): string | null {
  if (typeof value !== "string") return null;
  try {
    const url = base === undefined ? new URL(value) : new URL(value, base);
    return url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

const VERSION = /^v?(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$/;

/** Whether `candidate` is a newer version than `installed`; false when either is not of the form. */
export function isNewerVersion(candidate: string, installed: string): boolean {
  const a = VERSION.exec(candidate.trim());
  const b = VERSION.exec(installed.trim());
  if (!a || !b) return false;
  for (let i = 1; i <= 3; i += 1) {
    const x = BigInt(a[i]);
    const y = BigInt(b[i]);
    if (x !== y) return x > y;
  }
  return false;
}

/**
 * Reads the manifest and answers the offer when it is newer, null when
 * there is none (also when the address is not an absolute https URL, then
 * without fetching). Rejects with the manifest texts or the fetch's error.
 */
export async function checkForUpdate(
  installed: string,
  manifestUrl: string,
  fetchFn: FetchLike,
): Promise<UpdateOffer | null> {
  const manifestAddress = resolveHttps(manifestUrl);
  if (!manifestAddress) return null;
  const res = await fetchFn(manifestAddress, { cache: "no-store" });
  if (!res.ok) throw new Error(TEXT_UPDATE_HTTP(res.status));
  let body: unknown;
  try {
    body = await res.json();
  } catch {
    throw new Error(TEXT_UPDATE_INVALID);
  }
  if (typeof body !== "object" || body === null || Array.isArray(body))
    throw new Error(TEXT_UPDATE_INVALID);
  const m = body as Record<string, unknown>;
  const installerUrl = resolveHttps(m.installerUrl, manifestAddress);
  if (typeof m.version !== "string" || !installerUrl) throw new Error(TEXT_UPDATE_INCOMPLETE);
  if (!isNewerVersion(m.version, installed)) return null;
  const offer: UpdateOffer = { version: m.version, installerUrl };
  const notes = resolveHttps(m.releaseNotesUrl, manifestAddress);
  if (notes) offer.releaseNotesUrl = notes;
  if (typeof m.publishedAt === "string") offer.publishedAt = m.publishedAt;
  return offer;
}
