// The publisher's pure parts: where the catalogue lives, the pairing link,
// fresh credentials and the rooms made of the companion's hosts.
import { isLoopbackHost, serviceAddress } from "../feedback/address";
import type { PairingCredentials, Room, SharedSession, Snapshot } from "./catalog";
import { toBase64Url } from "./envelope";

export const PUBLISHER_TEXTS = {
  network:
    "Não foi possível conectar à API de sessões no celular. O servidor pode estar desatualizado ou não aceitar esta origem; atualize o serviço e tente novamente.",
  service: (status: number) => `O serviço de pareamento respondeu HTTP ${status}.`,
  catalogue: (status: number) => `O catálogo do celular respondeu HTTP ${status}.`,
  revoke: (error: string) => `Não foi possível revogar o catálogo agora. ${error}`,
  unconfigured: "O recebimento ainda não está configurado para esta instalação.",
} as const;

/** The catalogue's service: none configured, one that must not be used (plain http off this machine), or its base. */
export type PairingBase = { kind: "none" } | { kind: "unsafe" } | { kind: "ok"; url: string };

export interface PageLocation {
  protocol: string;
  hostname: string;
  origin: string;
}

/** The first non-empty of the page setting, the page's https origin and the built-in default. */
export function pairingBase(setting: unknown, page: PageLocation, defaultUrl: string): PairingBase {
  const chosen = [
    typeof setting === "string" ? setting.trim() : "",
    page.protocol === "https:" ? page.origin : "",
    defaultUrl,
  ].find((a) => a !== "");
  if (chosen === undefined) return { kind: "none" };
  const url = serviceAddress(chosen);
  return url === null ? { kind: "unsafe" } : { kind: "ok", url };
}

/** The phone page's address: the page's https origin off loopback, else the default; null when neither. */
export function pairingLink(
  c: PairingCredentials,
  page: PageLocation,
  defaultUrl: string,
): string | null {
  const site =
    page.protocol === "https:" && !isLoopbackHost(page.hostname)
      ? page.origin
      : serviceAddress(defaultUrl);
  if (!site) return null;
  const fragment = new URLSearchParams({ id: c.id, read: c.readToken, key: c.keyFragment });
  return `${site.replace(/\/+$/, "")}/mobile/#${fragment.toString()}`;
}

/** New credentials; the key's bytes are zeroed once encoded. */
export function newCredentials(random: (bytes: Uint8Array) => void): PairingCredentials {
  const draw = (n: number) => {
    const b = new Uint8Array(n);
    random(b);
    const text = toBase64Url(b);
    b.fill(0);
    return text;
  };
  return {
    id: draw(24),
    readToken: draw(32),
    writeToken: draw(32),
    keyFragment: draw(32),
    enabled: true,
  };
}

/** A shared session as the companion lists it. */
export interface CollabHost extends SharedSession {
  access: "view" | "control" | null;
  relayConnected: boolean | null;
  participants: number | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : null);
const flag = (v: unknown) => (typeof v === "boolean" ? v : null);

/** The hosts of a `list_ruvo_collab_sessions` reply; entries without an identity are left out. */
export function readHosts(reply: unknown): CollabHost[] {
  const hosts = (reply as { hosts?: unknown } | null)?.hosts;
  if (!Array.isArray(hosts)) return [];
  return hosts.flatMap((h): CollabHost[] => {
    if (typeof h !== "object" || h === null) return [];
    const r = h as Record<string, unknown>;
    if (typeof r.instanceId !== "string" || r.instanceId === "") return [];
    if (!Number.isSafeInteger(r.generation) || (r.generation as number) < 0) return [];
    return [
      {
        instanceId: r.instanceId,
        generation: r.generation as number,
        sessionName: text(r.sessionName),
        cwd: text(r.cwd),
        model: text(r.model),
        busy: flag(r.busy),
        inputRequired: flag(r.inputRequired),
        access: r.access === "view" || r.access === "control" ? r.access : null,
        relayConnected: flag(r.relayConnected),
        participants: typeof r.participants === "number" ? r.participants : null,
      },
    ];
  });
}

export const pairKey = (h: { instanceId: string; generation: number }) =>
  `${h.generation}:${h.instanceId}`;

/** The snapshot of `hosts` with their links, shared for reading. */
export function snapshotOf(
  hosts: CollabHost[],
  links: ReadonlyMap<string, string>,
  now: number,
): Snapshot {
  const rooms = hosts.flatMap((h): Room[] => {
    const url = links.get(pairKey(h));
    if (url === undefined) return [];
    return [
      {
        instanceId: h.instanceId,
        generation: h.generation,
        sessionName: h.sessionName,
        cwd: h.cwd,
        model: h.model,
        busy: h.busy,
        inputRequired: h.inputRequired,
        access: "view",
        updatedAt: now,
        url,
      },
    ];
  });
  return { version: 1, publishedAt: now, rooms };
}
