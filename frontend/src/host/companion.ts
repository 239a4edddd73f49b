// Where the companion server is, computed from the page's own address.

export interface PageLocation {
  protocol: string;
  hostname: string;
  port: string;
  search: string;
  origin: string;
}

const LOOPBACK = new Set(["localhost", "127.0.0.1", "[::1]"]);
export const COMPANION_DEFAULT_PORT = "8787";
const PREVIEW_PORT = "4173";

/** Base address (origin, no trailing "/") of the companion for a page at `loc`. */
export function companionBaseAddress(loc: PageLocation): string {
  if (!LOOPBACK.has(loc.hostname)) return `http://127.0.0.1:${COMPANION_DEFAULT_PORT}`;
  const asked = new URLSearchParams(loc.search).get("companionPort");
  if (asked !== null && /^[0-9]{1,5}$/.test(asked)) {
    const port = Number(asked);
    if (port >= 1024 && port <= 65535) return `${loc.protocol}//${loc.hostname}:${port}`;
  }
  if (loc.port === COMPANION_DEFAULT_PORT || (loc.port !== "" && loc.port !== PREVIEW_PORT))
    return loc.origin;
  return `http://${loc.hostname}:${COMPANION_DEFAULT_PORT}`;
}

/** The port of a base address, 80 or 443 by scheme when it names none. */
export function portOf(base: string): string {
  const url = new URL(base);
  if (url.port) return url.port;
  return url.protocol === "https:" ? "443" : "80";
}
