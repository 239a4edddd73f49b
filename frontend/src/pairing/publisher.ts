// The pairing publisher: while pairing is on and the page is visible, the
// shared sessions go to the catalogue service as a sealed snapshot, at once
// and then 30 s after the previous publication ends, one at a time. The
// credentials are stored only once the service holds the catalogue, and
// removed only once it has revoked it. Idle in the desktop window.
import { createStore, type ReadonlyStore } from "../ui/store";
import { checkSnapshot, type PairingCredentials } from "./catalog";
import { importKey, seal } from "./envelope";
import {
  newCredentials,
  pairingBase,
  pairingLink,
  pairKey,
  PUBLISHER_TEXTS,
  readHosts,
  snapshotOf,
  type CollabHost,
  type PageLocation,
} from "./model";
import type { PairingRecord } from "./record";
import { errorText } from "../host/errors";

export const PUBLISH_EVERY_MS = 30_000;

export interface PublisherDeps {
  /** False in the desktop window: then nothing runs. */
  enabled: boolean;
  setting(): unknown;
  page: PageLocation;
  defaultUrl: string;
  record: PairingRecord;
  fetch(url: string, init: RequestInit): Promise<Response>;
  listSessions(): Promise<unknown>;
  createLink(host: CollabHost): Promise<unknown>;
  random(bytes: Uint8Array): void;
  now(): number;
  visible(): boolean;
  onVisible(listener: () => void): () => void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface PublisherState {
  /** "loading" until the stored record was read. */
  phase: "loading" | "off" | "activating" | "on" | "stopping";
  /** The phone's address while on; null when no site for it is known. */
  link: string | null;
  rooms: number | null;
  publishedAt: number | null;
  publishing: boolean;
  error: string | null;
}

class ServiceError extends Error {}

async function failureText(res: Response, fallback: string): Promise<string> {
  try {
    const body = (await res.json()) as { error?: unknown };
    if (typeof body?.error === "string" && body.error !== "") return body.error;
  } catch {
    // not JSON: the status says it
  }
  return fallback;
}

export class PairingPublisher {
  private readonly store = createStore<PublisherState>({
    phase: "loading",
    link: null,
    rooms: null,
    publishedAt: null,
    publishing: false,
    error: null,
  });
  private credentials: PairingCredentials | null = null;
  private links = new Map<string, string>();
  private running: Promise<void> | null = null;
  private timer: unknown = null;
  private stopVisible: (() => void) | null = null;

  constructor(private readonly deps: PublisherDeps) {}

  get state(): ReadonlyStore<PublisherState> {
    return this.store;
  }

  /** Whether a pairing address results at all; without one activation is not offered. */
  get configured(): boolean {
    return this.base().kind !== "none";
  }

  /** Reads the stored credentials and, when paired, starts publishing. Returns the stop. */
  start(): () => void {
    if (!this.deps.enabled) return () => {};
    this.stopVisible = this.deps.onVisible(() => {
      if (this.credentials && this.deps.visible()) void this.publishNow();
      else this.cancelTimer();
    });
    void this.deps.record.read().then(
      (c) => {
        if (this.store.get().phase !== "loading") return;
        this.turnOn(c);
        if (c) void this.publishNow();
      },
      (e: unknown) => this.patch({ phase: "off", error: errorText(e) }),
    );
    return () => {
      this.cancelTimer();
      this.stopVisible?.();
      this.stopVisible = null;
    };
  }

  /** Creates the catalogue with an empty snapshot, then keeps the credentials. */
  async activate(): Promise<void> {
    const s = this.store.get();
    if (!this.deps.enabled || s.phase === "activating" || s.phase === "on") return;
    this.patch({ phase: "activating", error: null });
    try {
      const c = newCredentials(this.deps.random);
      const snapshot = await this.sealFor(c, snapshotOf([], new Map(), this.deps.now()));
      await this.create(c, snapshot);
      await this.deps.record.write(c);
      this.links.clear();
      this.turnOn(c);
    } catch (e) {
      this.patch({ phase: "off", error: errorText(e) });
      return;
    }
    await this.publishNow();
  }

  /** Revokes the catalogue, then forgets the credentials and the links. */
  async stop(): Promise<void> {
    const c = this.credentials;
    if (!c || this.store.get().phase !== "on") return;
    this.patch({ phase: "stopping", error: null });
    this.cancelTimer();
    // A publication in flight could recreate what the DELETE removed: let it end first.
    if (this.running) await this.running;
    try {
      await this.request(
        "DELETE",
        `/api/mobile/catalogs/${encodeURIComponent(c.id)}`,
        c,
        null,
        [404],
      );
      await this.deps.record.remove();
    } catch (e) {
      this.patch({ phase: "on", error: PUBLISHER_TEXTS.revoke(errorText(e)) });
      this.schedule();
      return;
    }
    this.credentials = null;
    this.links.clear();
    this.patch({ phase: "off", link: null, rooms: null, publishedAt: null });
  }

  /** Publishes now unless a publication runs; resolves when the running one ends. */
  publishNow(): Promise<void> {
    if (this.running) return this.running;
    if (!this.credentials || this.store.get().phase !== "on") return Promise.resolve();
    this.cancelTimer();
    this.running = this.publish(this.credentials).finally(() => {
      this.running = null;
      this.patch({ publishing: false });
      this.schedule();
    });
    return this.running;
  }

  private async publish(c: PairingCredentials): Promise<void> {
    this.patch({ publishing: true });
    try {
      const hosts = readHosts(await this.deps.listSessions());
      const listed = new Set(hosts.map(pairKey));
      for (const key of [...this.links.keys()]) if (!listed.has(key)) this.links.delete(key);
      for (const h of hosts) {
        if (this.links.has(pairKey(h))) continue;
        const url = (await this.deps.createLink(h)) as { url?: unknown } | null;
        if (typeof url?.url === "string") this.links.set(pairKey(h), url.url);
      }
      const snapshot = snapshotOf(hosts, this.links, this.deps.now());
      const sealed = await this.sealFor(c, checkSnapshot(snapshot));
      if (this.credentials !== c) return;
      const path = `/api/mobile/catalogs/${encodeURIComponent(c.id)}`;
      const res = await this.request("PUT", path, c, { snapshot: sealed }, [404], true);
      if (res.status === 404) await this.create(c, sealed);
      this.patch({ rooms: snapshot.rooms.length, publishedAt: snapshot.publishedAt, error: null });
    } catch (e) {
      if (this.credentials === c) this.patch({ error: errorText(e) });
    }
  }

  private async sealFor(c: PairingCredentials, snapshot: unknown): Promise<string> {
    return seal(snapshot, await importKey(c.keyFragment, "encrypt"));
  }

  private async create(c: PairingCredentials, snapshot: string): Promise<void> {
    const body = { id: c.id, readToken: c.readToken, writeToken: c.writeToken, snapshot };
    await this.request("POST", "/api/mobile/catalogs", null, body, []);
  }

  /** One call to the service; statuses in `pass` come back instead of failing. */
  private async request(
    method: string,
    path: string,
    bearer: PairingCredentials | null,
    body: unknown,
    pass: number[],
    catalogue = false,
  ): Promise<Response> {
    const base = this.base();
    // A plain-http service off this machine is never sent the tokens: it reads as unreachable.
    if (base.kind !== "ok") throw new ServiceError(PUBLISHER_TEXTS.network);
    const headers: Record<string, string> = {};
    if (body !== null) headers["content-type"] = "application/json";
    if (bearer) headers.authorization = `Bearer ${bearer.writeToken}`;
    let res: Response;
    try {
      res = await this.deps.fetch(base.url + path, {
        method,
        headers,
        body: body === null ? undefined : JSON.stringify(body),
        cache: "no-store",
        credentials: "omit",
      });
    } catch {
      throw new ServiceError(PUBLISHER_TEXTS.network);
    }
    if (res.ok || pass.includes(res.status)) return res;
    const fallback = catalogue
      ? PUBLISHER_TEXTS.catalogue(res.status)
      : PUBLISHER_TEXTS.service(res.status);
    throw new ServiceError(await failureText(res, fallback));
  }

  private base() {
    return pairingBase(this.deps.setting(), this.deps.page, this.deps.defaultUrl);
  }

  private turnOn(c: PairingCredentials | null) {
    this.credentials = c;
    this.patch({
      phase: c ? "on" : "off",
      link: c ? pairingLink(c, this.deps.page, this.deps.defaultUrl) : null,
    });
  }

  private schedule() {
    this.cancelTimer();
    if (!this.credentials || this.store.get().phase !== "on" || !this.deps.visible()) return;
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      void this.publishNow();
    }, PUBLISH_EVERY_MS);
  }

  private cancelTimer() {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  private patch(p: Partial<PublisherState>) {
    this.store.set((s) => ({ ...s, ...p }));
  }
}
