// Where reports, the ping and the pairing may go: https anywhere, plain
// http only to this machine, so tokens and snapshots never cross a network
// in clear. Used by the build (a wrong address fails it) and at run time.

const LOOPBACK = /^(localhost|\[::1\]|127(?:\.\d{1,3}){3})$/i;

/** Whether `host` (as `URL.hostname` gives it) names this machine. */
export const isLoopbackHost = (host: string) => LOOPBACK.test(host);

/** `address` without trailing slashes when it is a sound service address, else null. */
export function serviceAddress(address: string): string | null {
  const trimmed = address.trim().replace(/\/+$/, "");
  if (trimmed === "") return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "")
    return null;
  if (url.protocol === "https:") return trimmed;
  return url.protocol === "http:" && isLoopbackHost(url.hostname) ? trimmed : null;
}

/** The build's check of a configured address: empty passes, anything else must be sound. */
export function checkBuildAddress(name: string, value: string | undefined): string {
  const v = (value ?? "").trim();
  if (v === "") return "";
  const ok = serviceAddress(v);
  if (ok === null)
    throw new Error(`${name} must be an https address, or http on a loopback host: ${v}`);
  return ok;
}
