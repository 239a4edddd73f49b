// The pairing credentials and the catalogue snapshot: their checks, shared
// by the publisher and the phone page. Pure.
import { isBase64UrlOf } from "./envelope";

export interface PairingCredentials {
  id: string;
  readToken: string;
  writeToken: string;
  keyFragment: string;
  enabled: true;
}

/** A stored record as credentials, or null (absent) when not enabled or not of the right form. */
export function readCredentials(v: unknown): PairingCredentials | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  if (
    r.enabled !== true ||
    !isBase64UrlOf(r.id, 24) ||
    !isBase64UrlOf(r.readToken, 32) ||
    !isBase64UrlOf(r.writeToken, 32) ||
    !isBase64UrlOf(r.keyFragment, 32)
  )
    return null;
  return {
    id: r.id,
    readToken: r.readToken,
    writeToken: r.writeToken,
    keyFragment: r.keyFragment,
    enabled: true,
  };
}

/** What a shared session says of itself, to the phone dialog and in a room. */
export interface SharedSession {
  instanceId: string;
  generation: number;
  sessionName: string | null;
  cwd: string | null;
  model: string | null;
  busy: boolean | null;
  inputRequired: boolean | null;
}

export interface Room extends SharedSession {
  access: "view" | "control";
  updatedAt: number;
  url: string;
}
export interface Snapshot {
  version: 1;
  publishedAt: number;
  rooms: Room[];
}

export const MAX_ROOMS = 100;
export const SNAPSHOT_FAILURES = {
  invalid: "O catálogo de sessões está inválido.",
  tooMany: "O catálogo de sessões está inválido ou excede o limite de salas.",
  room: "Uma sessão do catálogo está inválida.",
  link: "O link Collab de uma sessão está inválido.",
  linkForm: "O link Collab precisa ser HTTPS e conter a capability da sessão.",
  duplicate: "O catálogo contém sessões duplicadas.",
} as const;

export class SnapshotError extends Error {}

const textOrNull = (v: unknown, max: number) =>
  v === null || (typeof v === "string" && v.length <= max);
const boolOrNull = (v: unknown) => v === null || typeof v === "boolean";
const time = (v: unknown) => typeof v === "number" && Number.isFinite(v) && v >= 0;

function checkLink(v: unknown): void {
  if (typeof v !== "string" || v.length > 2_048) throw new SnapshotError(SNAPSHOT_FAILURES.link);
  let url: URL;
  try {
    url = new URL(v);
  } catch {
    throw new SnapshotError(SNAPSHOT_FAILURES.link);
  }
  if (url.protocol !== "https:" || url.hash.length < 2 || url.username || url.password)
    throw new SnapshotError(SNAPSHOT_FAILURES.linkForm);
}

function checkRoom(v: unknown): Room {
  if (typeof v !== "object" || v === null || Array.isArray(v))
    throw new SnapshotError(SNAPSHOT_FAILURES.room);
  const r = v as Record<string, unknown>;
  const ok =
    typeof r.instanceId === "string" &&
    r.instanceId.length >= 1 &&
    r.instanceId.length <= 128 &&
    Number.isSafeInteger(r.generation) &&
    (r.generation as number) >= 0 &&
    textOrNull(r.sessionName, 512) &&
    textOrNull(r.cwd, 1_024) &&
    textOrNull(r.model, 256) &&
    boolOrNull(r.busy) &&
    boolOrNull(r.inputRequired) &&
    (r.access === "view" || r.access === "control") &&
    time(r.updatedAt);
  if (!ok) throw new SnapshotError(SNAPSHOT_FAILURES.room);
  checkLink(r.url);
  return r as unknown as Room;
}

/** `v` as a snapshot, or a `SnapshotError` with the page's text. */
export function checkSnapshot(v: unknown): Snapshot {
  if (typeof v !== "object" || v === null) throw new SnapshotError(SNAPSHOT_FAILURES.invalid);
  const s = v as Record<string, unknown>;
  if (s.version !== 1 || !time(s.publishedAt) || !Array.isArray(s.rooms))
    throw new SnapshotError(SNAPSHOT_FAILURES.invalid);
  if (s.rooms.length > MAX_ROOMS) throw new SnapshotError(SNAPSHOT_FAILURES.tooMany);
  const rooms = s.rooms.map(checkRoom);
  const pairs = new Set(rooms.map((r) => `${r.generation}:${r.instanceId}`));
  if (pairs.size !== rooms.length) throw new SnapshotError(SNAPSHOT_FAILURES.duplicate);
  return { version: 1, publishedAt: s.publishedAt as number, rooms };
}

/** The folder key of `cwd`: trimmed, no trailing separators, Windows-looking paths lower-cased; "" when none. */
export function folderKey(cwd: string | null): string {
  const t = (cwd ?? "").trim().replace(/[\\/]+$/, "");
  return /^[A-Za-z]:|\\/.test(t) ? t.toLowerCase() : t;
}

/** Items grouped by folder, in first-seen order; "" is the group without a folder. */
export function groupByFolder<T>(items: T[], cwd: (t: T) => string | null) {
  const groups = new Map<string, { path: string; items: T[] }>();
  for (const item of items) {
    const key = folderKey(cwd(item));
    const g = groups.get(key) ?? {
      path: (cwd(item) ?? "").trim().replace(/[\\/]+$/, ""),
      items: [],
    };
    g.items.push(item);
    groups.set(key, g);
  }
  return [...groups.values()];
}
