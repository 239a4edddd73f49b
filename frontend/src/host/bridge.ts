// The command bridge: the one way the front end reaches the back end. In
// the desktop window it goes through the host object the window injects;
// in an ordinary browser page (companion mode) through HTTP and a
// WebSocket to the companion server. The mode is decided on every call.
import {
  companionBaseAddress,
  COMPANION_DEFAULT_PORT,
  portOf,
  type PageLocation,
} from "./companion";
import {
  TEXT_COMPANION_DOWN_DEFAULT,
  TEXT_COMPANION_DOWN_PORT,
  TEXT_COMPANION_HTTP,
  TEXT_EXTERNAL_OPEN_FAILED,
  TEXT_POPUP_BLOCKED,
} from "./texts";
import { toError } from "./errors";

export type Unsubscribe = () => void;
export type EventHandler = (payload: unknown) => void;

/** The object the desktop host injects as `window.__VELMO_HOST__`. */
export interface HostObject {
  platform?: string;
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unsubscribe;
}

export interface SocketLike {
  onopen: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  close(): void;
}

export interface OpenedWindow {
  opener: unknown;
  location: { replace(url: string): void };
}

/** Everything the bridge takes from the page; read afresh on every call. */
export interface BridgeEnv {
  host(): HostObject | null;
  location(): PageLocation;
  fetch(url: string, init: RequestInit): Promise<Response>;
  openSocket(url: string): SocketLike;
  openWindow(url: string): OpenedWindow | null;
}

export function browserEnv(): BridgeEnv {
  return {
    host() {
      const h = (globalThis as { __VELMO_HOST__?: unknown }).__VELMO_HOST__;
      return typeof h === "object" && h !== null ? (h as HostObject) : null;
    },
    location: () => globalThis.location,
    fetch: (url, init) => globalThis.fetch(url, init),
    openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    openWindow: (url) => globalThis.open(url, "_blank") as unknown as OpenedWindow | null,
  };
}

/** The text a `ruvo://stderr` handler receives for any payload. */
export function stderrPayload(payload: unknown): { line: string; [key: string]: unknown } {
  if (
    typeof payload === "object" &&
    payload !== null &&
    typeof (payload as { line?: unknown }).line === "string"
  ) {
    return payload as { line: string };
  }
  if (payload === null || payload === undefined) return { line: "" };
  if (typeof payload === "string") return { line: payload };
  if (typeof payload === "object") {
    try {
      return { line: JSON.stringify(payload) };
    } catch {
      return { line: String(payload) };
    }
  }
  return { line: String(payload) };
}

export interface RuntimeEventHandlers {
  frame: (payload: unknown) => void;
  status: (payload: unknown) => void;
  stderr: (payload: { line: string; [key: string]: unknown }) => void;
}

export const RUNTIME_EVENTS = ["ruvo://frame", "ruvo://status", "ruvo://stderr"] as const;

export class Bridge {
  constructor(private readonly env: BridgeEnv) {}

  /** Desktop mode: the host object is present. */
  isDesktop(): boolean {
    return this.env.host() !== null;
  }

  /** Base address of the companion for the page as it is now. */
  companionBase(): string {
    return companionBaseAddress(this.env.location());
  }

  /**
   * Calls back-end command `name` with `args` (camelCase keys). Resolves
   * with the reply; rejects with an Error whose message is the back end's
   * text (or a companion availability text). Page thread.
   */
  async invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    const host = this.env.host();
    if (host) {
      try {
        return (await host.invoke(name, args)) as T;
      } catch (err) {
        throw toError(err);
      }
    }
    return (await this.invokeCompanion(name, args)) as T;
  }

  private async invokeCompanion(name: string, args: Record<string, unknown>): Promise<unknown> {
    const base = this.companionBase();
    let res: Response;
    try {
      res = await this.env.fetch(`${base}/api/invoke/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(args ?? {}),
      });
    } catch {
      const port = portOf(base);
      throw new Error(
        port === COMPANION_DEFAULT_PORT
          ? TEXT_COMPANION_DOWN_DEFAULT(base)
          : TEXT_COMPANION_DOWN_PORT(base, port),
      );
    }
    let envelope: unknown;
    try {
      envelope = await res.json();
    } catch {
      envelope = null;
    }
    const env =
      typeof envelope === "object" && envelope !== null
        ? (envelope as Record<string, unknown>)
        : null;
    if (!res.ok || !env || env.ok !== true) {
      const error =
        env && typeof env.error === "object" && env.error !== null
          ? (env.error as { message?: unknown })
          : null;
      const message =
        error && typeof error.message === "string" && error.message
          ? error.message
          : TEXT_COMPANION_HTTP(res.status);
      throw new Error(message);
    }
    return env.data;
  }

  /**
   * Delivers the named events to their handlers and resolves, once the
   * subscription is ready, with the operation that ends it. In companion
   * mode one WebSocket carries every event; it counts as ready once it
   * opened or failed, whichever comes first.
   */
  subscribe(handlers: Record<string, EventHandler>): Promise<Unsubscribe> {
    const host = this.env.host();
    if (host) {
      const offs = Object.entries(handlers).map(([event, handler]) => host.listen(event, handler));
      return Promise.resolve(() => offs.forEach((off) => off()));
    }
    const url = `${this.companionBase().replace(/^http/, "ws")}/api/events`;
    let socket: SocketLike;
    try {
      socket = this.env.openSocket(url);
    } catch {
      return Promise.resolve(() => {});
    }
    socket.onmessage = (ev) => {
      if (typeof ev.data !== "string") return;
      let message: unknown;
      try {
        message = JSON.parse(ev.data);
      } catch {
        return;
      }
      if (typeof message !== "object" || message === null) return;
      const { event, payload } = message as { event?: unknown; payload?: unknown };
      if (typeof event !== "string" || !Object.hasOwn(handlers, event)) return;
      handlers[event](payload);
    };
    return new Promise((resolve) => {
      const done = () => {
        socket.onopen = null;
        socket.onerror = null;
        resolve(() => {
          socket.onmessage = null;
          socket.onclose = null;
          socket.close();
        });
      };
      socket.onopen = done;
      socket.onerror = done;
      socket.onclose = done;
    });
  }

  /** The agent's frames, statuses and error lines; stderr payloads are normalised to `{line}`. */
  subscribeRuntimeEvents(h: RuntimeEventHandlers): Promise<Unsubscribe> {
    return this.subscribe({
      "ruvo://frame": h.frame,
      "ruvo://status": h.status,
      "ruvo://stderr": (payload) => h.stderr(stderrPayload(payload)),
    });
  }

  /** Listens to a host-only event (installation progress, drags); nothing happens outside the desktop window. */
  listenHost(event: string, handler: EventHandler): Unsubscribe {
    const host = this.env.host();
    return host ? host.listen(event, handler) : () => {};
  }

  /**
   * Opens an http(s) address in the default browser (desktop) or in a new
   * tab without an opener (companion). Rejects with the cause alone: the
   * host's text, or the blocked-tab sentence. Other schemes are refused: a
   * tab opened from this page and then sent to a script address would run
   * in the page's own origin.
   */
  async openUrl(url: string): Promise<void> {
    let parsed: URL | null;
    try {
      parsed = new URL(url);
    } catch {
      parsed = null;
    }
    if (!parsed || (parsed.protocol !== "http:" && parsed.protocol !== "https:")) {
      throw new Error(url);
    }
    const host = this.env.host();
    if (host) {
      try {
        await host.invoke("plugin:opener|open_url", { url: parsed.href });
      } catch (err) {
        throw toError(err);
      }
      return;
    }
    const tab = this.env.openWindow("about:blank");
    if (!tab) throw new Error(TEXT_POPUP_BLOCKED);
    tab.opener = null;
    tab.location.replace(parsed.href);
  }

  /** As `openUrl`, with a failure in the desktop window worded for the user. */
  async openExternal(url: string): Promise<void> {
    try {
      await this.openUrl(url);
    } catch (err) {
      const e = toError(err);
      if (e.message === TEXT_POPUP_BLOCKED) throw e;
      throw new Error(TEXT_EXTERNAL_OPEN_FAILED + e.message, { cause: err });
    }
  }
}
