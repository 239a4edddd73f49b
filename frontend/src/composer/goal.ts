// Whether a goal is in its run, read from the controller's parsed goal state.
import type { GoalState } from "../goal/state";

/** True only while the goal's status is "active" (the composer then sends guidance). */
export const goalActive = (goalState: GoalState | null): boolean => goalState?.status === "active";
