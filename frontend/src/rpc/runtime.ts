// Back-end commands that start, fork, cancel, stop, probe and write to agent
// runtimes: the only place in the page that spells their names.
import type { Invoke } from "../host/invoke";
import { FrameTooLargeError } from "./errors";
import type { Frame } from "./types";

export interface StartRuntimeRequest {
  cwd: string;
  binary?: string | null;
  resumeSessionFile?: string | null;
  requestId?: string | null;
}

export interface ForkRuntimeRequest {
  cwd: string;
  binary?: string | null;
  forkSessionFile: string;
  forkEntryId?: string | null;
  requestId?: string | null;
}

/** `AgentBinaryStatus` as the probe answers it. */
export interface AgentBinaryStatus {
  available: boolean;
  binary: string | null;
  version: string | null;
  currentDir: string;
  error: string | null;
}

/** Starts a runtime; resolves with its generation, rejects with the back end's text. */
export async function startRuntime(invoke: Invoke, req: StartRuntimeRequest): Promise<number> {
  return (await invoke("start_ruvo_session", {
    request: {
      cwd: req.cwd,
      binary: req.binary ?? null,
      resumeSessionFile: req.resumeSessionFile ?? null,
      requestId: req.requestId ?? null,
    },
  })) as number;
}

/** Starts a runtime on a copy of a session file cut at an entry; resolves with its generation. */
export async function forkRuntime(invoke: Invoke, req: ForkRuntimeRequest): Promise<number> {
  return (await invoke("start_ruvo_session", {
    request: {
      cwd: req.cwd,
      binary: req.binary ?? null,
      resumeSessionFile: null,
      forkSessionFile: req.forkSessionFile,
      forkEntryId: req.forkEntryId ?? null,
      requestId: req.requestId ?? null,
    },
  })) as number;
}

/** Cancels a start still in progress. */
export async function cancelStartup(invoke: Invoke, requestId: string): Promise<void> {
  await invoke("cancel_ruvo_startup", { requestId });
}

/** Probes the agent executable (the configured path, or the usual places when null). */
export async function probeAgent(
  invoke: Invoke,
  binary: string | null,
): Promise<AgentBinaryStatus> {
  return (await invoke("probe_ruvo", { binary: binary || null })) as AgentBinaryStatus;
}

/** Stops a runtime and its process tree. */
export async function stopRuntime(invoke: Invoke, generation: number): Promise<void> {
  await invoke("stop_ruvo_session", { runtimeGeneration: generation });
}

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
  await invoke("write_ruvo_frame", { frame, runtimeGeneration: generation });
}

/** The agent's model list read by the back end (a text of JSON, or the parsed value). */
export function listModels(invoke: Invoke, binary: string | null): Promise<unknown> {
  return invoke("list_ruvo_models", { binary });
}
