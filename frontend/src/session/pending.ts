// Whether the start's own connection is still under way. While it is, no
// screen says "disconnected" or asks the user to connect: that would not be
// true yet, and acting on it would start a second connection.
import type { AutoPhase } from "./opener";
import type { SessionState } from "./state";

export function connectionPending(
  s: Pick<SessionState, "isBooting" | "status">,
  phase: AutoPhase,
): boolean {
  if (s.status === "pronto" || s.status === "executando") return false;
  return s.isBooting || phase !== null || s.status === "iniciando";
}

/** The status word the status bar shows: "iniciando" while the connection is pending. */
export const shownStatus = (s: Pick<SessionState, "isBooting" | "status">, phase: AutoPhase) =>
  connectionPending(s, phase) ? "iniciando" : s.status;
