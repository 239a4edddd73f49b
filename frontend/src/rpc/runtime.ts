// Back-end commands that start, fork, cancel, stop, probe and write to agent
// runtimes: the only place in the page that spells their names.
import {
  cancelRuvoStartup,
  listRuvoModels,
  probeRuvo,
  startRuvoSession,
  stopRuvoSession,
  writeRuvoFrame,
  type StartSessionRequest,
} from "../contract/commands.gen";
import type { Invoke } from "../host/invoke";
import { FrameTooLargeError } from "./errors";
import type { Frame } from "./types";

export type { AgentBinaryStatus } from "../contract/commands.gen";

/** A new runtime, or one resuming a session file. */
export type StartRuntimeRequest = Pick<
  StartSessionRequest,
  "cwd" | "binary" | "resumeSessionFile" | "requestId"
>;

/** A runtime on a copy of a session file cut at an entry. */
export type ForkRuntimeRequest = Pick<
  StartSessionRequest,
  "cwd" | "binary" | "forkEntryId" | "requestId"
> & {
  forkSessionFile: string;
};

/** Starts a runtime; resolves with its generation, rejects with the back end's text. */
export function startRuntime(invoke: Invoke, req: StartRuntimeRequest): Promise<number> {
  return startRuvoSession(invoke, {
    request: {
      cwd: req.cwd,
      binary: req.binary ?? null,
      resumeSessionFile: req.resumeSessionFile ?? null,
      requestId: req.requestId ?? null,
    },
  });
}

/** Starts a runtime on a copy of a session file cut at an entry; resolves with its generation. */
export function forkRuntime(invoke: Invoke, req: ForkRuntimeRequest): Promise<number> {
  return startRuvoSession(invoke, {
    request: {
      cwd: req.cwd,
      binary: req.binary ?? null,
      resumeSessionFile: null,
      forkSessionFile: req.forkSessionFile,
      forkEntryId: req.forkEntryId ?? null,
      requestId: req.requestId ?? null,
    },
  });
}

/** Cancels a start still in progress. */
export const cancelStartup = (invoke: Invoke, requestId: string) =>
  cancelRuvoStartup(invoke, { requestId });

/** Probes the agent executable (the configured path, or the usual places when null). */
export const probeAgent = (invoke: Invoke, binary: string | null) =>
  probeRuvo(invoke, { binary: binary || null });

/** Stops a runtime and its process tree. */
export const stopRuntime = (invoke: Invoke, generation: number) =>
  stopRuvoSession(invoke, { runtimeGeneration: generation });

/** The back end's limit on one frame line (compact JSON, in UTF-8 bytes, without the line feed). */
export const MAX_FRAME_BYTES = 1_048_576;

const encoder = new TextEncoder();

/** The size of `frame` as the back end writes it: compact JSON escapes strings as JSON.stringify does. Pure. */
export function frameBytes(frame: Frame): number {
  return encoder.encode(JSON.stringify(frame)).length;
}

/**
 * Writes one frame to a runtime's input. A frame over the back end's limit
 * is refused here with `FrameTooLargeError`, before anything is written.
 */
export async function writeFrame(invoke: Invoke, frame: Frame, generation: number): Promise<void> {
  if (frameBytes(frame) > MAX_FRAME_BYTES) throw new FrameTooLargeError(frame.type);
  await writeRuvoFrame(invoke, { frame, runtimeGeneration: generation });
}

/** The agent's model list read by the back end (a text of JSON, or the parsed value). */
export const listModels = (invoke: Invoke, binary: string | null): Promise<unknown> =>
  listRuvoModels(invoke, { binary });
