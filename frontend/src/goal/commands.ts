// The goal commands as the agent reads them: "/roruvo-goal <action> …" with
// every "…64" argument the padded Base64 of the trimmed text's UTF-8 bytes.
import { bytesToBase64 } from "../ui/base64";
import * as T from "./texts";

export const GOAL_COMMAND = "/roruvo-goal";

/** Standard padded Base64 of the UTF-8 bytes of the trimmed text: the one form of every "…64" argument. */
export const goalBase64 = (text: string): string =>
  bytesToBase64(new TextEncoder().encode(text.trim()));

/** The actions the goal extension knows; a prompt "/roruvo-goal <one of them>" is no conversation message. */
export const GOAL_ACTIONS = new Set([
  "start",
  "parallel",
  "program",
  "pause",
  "resume",
  "stop",
  "validate",
  "stop-validation",
  "confirm-manual",
  "status",
]);

export interface StartArguments {
  objective: string;
  criteria?: string;
  validators?: string;
  builder?: { maxRounds: number; tasks: unknown[] };
  maxContinuations: number;
  maxMinutes: number;
}

/** The argument text of "start". */
export function startArguments(a: StartArguments): string {
  let out = `--objective64=${goalBase64(a.objective)}`;
  if (a.criteria?.trim()) out += ` --criteria64=${goalBase64(a.criteria)}`;
  if (a.validators?.trim()) out += ` --validators64=${goalBase64(a.validators)}`;
  if (a.builder) out += ` --builder64=${goalBase64(JSON.stringify(a.builder))}`;
  return `${out} --max=${a.maxContinuations} --max-time=${a.maxMinutes * 60}`;
}

/** The argument text of a team round of a running goal. */
export const parallelStartArguments = (tasks: unknown[]) =>
  `start --tasks64=${goalBase64(JSON.stringify(tasks))}`;

const PROGRAM_ID = /^[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?$/;

/** The argument text of a pipeline program run, or the text that refuses it. */
export function programStartArguments(
  programId: string,
  objective: string,
): { ok: true; args: string } | { ok: false; error: string } {
  const id = programId.trim();
  if (!PROGRAM_ID.test(id)) return { ok: false, error: T.PROGRAM_ID_INVALID };
  if (!objective.trim()) return { ok: false, error: T.PROGRAM_OBJECTIVE_BLANK };
  return { ok: true, args: `start ${id} --objective64=${goalBase64(objective)}` };
}

/** The prompt that hands a Builder round's result back to the goal engine. */
export const parallelResultPrompt = (goalId: string, requestedAt: number, result: unknown) =>
  `${GOAL_COMMAND} parallel result --goalId=${goalId} --requestedAt=${requestedAt} --result64=${goalBase64(JSON.stringify(result))}`;

const SHORTCUTS: Record<string, string> = {
  "": "status",
  status: "status",
  pause: "pause",
  resume: "resume",
  continue: "resume",
  stop: "stop",
  cancel: "stop",
  validate: "validate",
  "stop-validation": "stop-validation",
};

/**
 * What a composer prompt is as a goal command: "/goal …" rewritten (without
 * key), "/roruvo-goal <known action> …" as typed, "validate" typed either way
 * refused; null for any other prompt.
 */
export function typedGoalCommand(
  prompt: string,
): { kind: "send"; message: string } | { kind: "refuse"; error: string } | null {
  const text = prompt.trim();
  const [head, ...rest] = text.split(/\s+/);
  if (head === GOAL_COMMAND) {
    const action = rest[0] ?? "";
    if (!GOAL_ACTIONS.has(action)) return null;
    return action === "validate"
      ? { kind: "refuse", error: T.VALIDATE_TYPED }
      : { kind: "send", message: text };
  }
  if (head !== "/goal") return null;
  const body = text.slice(head.length).trim();
  const action = SHORTCUTS[body.toLowerCase()];
  if (action === "validate") return { kind: "refuse", error: T.VALIDATE_TYPED };
  if (action) return { kind: "send", message: `${GOAL_COMMAND} ${action}` };
  const objective = body.replace(/^start\s+/i, "");
  if (!objective.trim()) return { kind: "send", message: `${GOAL_COMMAND} status` };
  const args = startArguments({ objective, maxContinuations: 4, maxMinutes: 30 });
  return { kind: "send", message: `${GOAL_COMMAND} start ${args}` };
}
