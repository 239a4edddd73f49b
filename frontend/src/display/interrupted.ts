// Keeps the interrupted run of each agent session on this device: stored when
// a run is interrupted, forgotten when a new run starts, shown again when the
// session is read with no run and no steps.
import type { ActivityStep, SessionStatus } from "../agent/state";
import { storeInterruptedRun, storedInterruptedRun } from "./activity";

/** The cancelled step of an interrupted run's activity, or null. */
export function cancelledStep(activity: readonly ActivityStep[]): ActivityStep | null {
  return activity.find((a) => a.state === "cancelled") ?? null;
}

export class InterruptedRunKeeper {
  // Per agent session: the id of the step stored, or "" once forgotten; saves
  // writing storage again on every state change.
  private readonly written = new Map<string, string>();
  // The session each interrupted activity was first seen with: the controller
  // keeps it across a switch to another session, which must not inherit it.
  private readonly owners = new WeakMap<readonly ActivityStep[], string>();

  /**
   * Follows the controller: `interrupted` is its kept interrupted activity
   * (null once a run starts or a prompt is sent). A storage failure only
   * loses the record. Page thread only.
   */
  update(
    agentSessionId: string | undefined,
    status: SessionStatus,
    interrupted: readonly ActivityStep[] | null,
    now = Date.now(),
  ): void {
    if (!agentSessionId) return;
    if (interrupted && !this.owners.has(interrupted)) this.owners.set(interrupted, agentSessionId);
    const own = interrupted !== null && this.owners.get(interrupted) === agentSessionId;
    const step = own ? cancelledStep(interrupted) : null;
    if (step) {
      if (this.written.get(agentSessionId) === step.id) return;
      this.written.set(agentSessionId, step.id);
      storeInterruptedRun(agentSessionId, step, now);
    } else if (status === "executando" && this.written.get(agentSessionId) !== "") {
      this.written.set(agentSessionId, "");
      storeInterruptedRun(agentSessionId, null, now);
    }
  }

  /** The stored interrupted run of a session, or null. Page thread only. */
  stored(agentSessionId: string | undefined): ActivityStep | null {
    return agentSessionId ? storedInterruptedRun(agentSessionId) : null;
  }
}
