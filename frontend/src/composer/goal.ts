// Whether a goal is running in the session, read from the controller's last
// goal notice (the raw notice text until the goal card parses it, or the
// parsed state).
const GOAL_NOTICE = "RUVO_RORUVO_GOAL_STATE:";

/** True only for a goal state of schema 1 whose status is "active". Pure; never throws. */
export function goalActive(goalState: unknown): boolean {
  let state = goalState;
  if (typeof state === "string") {
    if (!state.startsWith(GOAL_NOTICE)) return false;
    try {
      state = JSON.parse(state.slice(GOAL_NOTICE.length));
    } catch {
      return false;
    }
  }
  if (typeof state !== "object" || state === null) return false;
  const s = state as { schema?: unknown; status?: unknown };
  return s.schema === 1 && s.status === "active";
}
