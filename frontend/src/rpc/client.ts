// The pending-response table: frames that wait for an answer, matched by
// id and by the runtime generation they were written to, so an answer from
// another runtime can never resolve them.
import type { Invoke } from "../host/invoke";
import { stopRuntime, writeFrame } from "./runtime";
import { RpcRejectedError, RpcTimeoutError } from "./errors";
import { SplitResponseAssembler } from "./splitResponse";
import { TEXT_SESSION_CLOSED } from "./texts";
import { isObject, type Frame, type RpcResponse } from "./types";
import { toError } from "../host/errors";

export interface RpcClientOptions {
  invoke: Invoke;
  now?: () => number;
  randomUUID?: () => string;
}

interface Pending {
  command: string;
  generation: number;
  timer: ReturnType<typeof setTimeout>;
  resolve: (response: RpcResponse) => void;
  reject: (error: Error) => void;
  split: SplitResponseAssembler;
}

/** What `acceptResponse` did with a frame. */
export type AcceptOutcome = "consumed" | "not-mine";

export class RpcClient {
  private readonly pending = new Map<string, Pending>();
  private readonly invoke: Invoke;
  private readonly now: () => number;
  private readonly uuid: () => string;

  constructor(options: RpcClientOptions) {
    this.invoke = options.invoke;
    this.now = options.now ?? Date.now;
    this.uuid = options.randomUUID ?? (() => crypto.randomUUID());
  }

  /** "gui-<ms>-<8 chars of a UUID>" */
  newFrameId(): string {
    return `gui-${this.now()}-${this.uuid().slice(0, 8)}`;
  }

  /** Number of frames still waiting; for diagnostics and tests. */
  get pendingCount(): number {
    return this.pending.size;
  }

  /**
   * Writes `frame` to runtime `generation` and resolves with its complete
   * successful response. Rejects with the write's error (at once),
   * `RpcTimeoutError` after `timeoutMs`, `RpcRejectedError` when the agent
   * answers `success` false, or a split-answer text. The entry exists before
   * the write starts, so an answer that overtakes the write's own reply is
   * still matched. Page thread only.
   */
  request(frame: Frame, timeoutMs: number, generation: number): Promise<RpcResponse> {
    const id = typeof frame.id === "string" && frame.id ? frame.id : this.newFrameId();
    const written: Frame = { ...frame, id };
    const command = frame.type;
    return new Promise<RpcResponse>((resolve, reject) => {
      const previous = this.pending.get(id);
      if (previous) this.drop(id, previous, new Error(TEXT_SESSION_CLOSED));
      const timer = setTimeout(() => {
        const entry = this.pending.get(id);
        if (entry && entry.timer === timer) {
          this.pending.delete(id);
          reject(new RpcTimeoutError(command));
        }
      }, timeoutMs);
      const entry: Pending = {
        command,
        generation,
        timer,
        resolve,
        reject,
        split: new SplitResponseAssembler(),
      };
      this.pending.set(id, entry);
      this.writeRaw(written, generation).catch((err: unknown) => {
        if (this.pending.get(id) === entry) this.drop(id, entry, toError(err));
      });
    });
  }

  /** Writes a frame that waits for no answer (`extension_ui_response`). Rejects with the back end's text. */
  async send(frame: Frame, generation: number): Promise<void> {
    await this.writeRaw(frame, generation);
  }

  /**
   * Offers any frame to the pending table. "consumed" when it was a response
   * (or a piece of one) to a frame written to the same generation; the
   * waiting caller is then settled or the piece stored. Everything else is
   * "not-mine" and left to the controller, stale answers included.
   */
  acceptResponse(frame: unknown): AcceptOutcome {
    if (!isObject(frame) || frame.type !== "response" || typeof frame.id !== "string")
      return "not-mine";
    const entry = this.pending.get(frame.id);
    if (!entry || frame.runtimeGeneration !== entry.generation) return "not-mine";
    const result = entry.split.push(frame as RpcResponse);
    if (result.kind === "partial") return "consumed";
    if (result.kind === "error") {
      this.drop(frame.id, entry, new Error(result.message));
      return "consumed";
    }
    clearTimeout(entry.timer);
    this.pending.delete(frame.id);
    const response = result.response;
    if (response.success === true) entry.resolve(response);
    else entry.reject(new RpcRejectedError(entry.command, response.error, response.code));
    return "consumed";
  }

  /** Rejects every pending frame of `generation` (all when omitted) with `text`. */
  rejectPending(text: string = TEXT_SESSION_CLOSED, generation?: number): void {
    for (const [id, entry] of [...this.pending]) {
      if (generation === undefined || entry.generation === generation)
        this.drop(id, entry, new Error(text));
    }
  }

  /** Rejects the runtime's pending frames and stops it; rejects with the back end's text. */
  async stopRuntime(generation: number): Promise<void> {
    this.rejectPending(TEXT_SESSION_CLOSED, generation);
    await stopRuntime(this.invoke, generation);
  }

  private drop(id: string, entry: Pending, error: Error): void {
    clearTimeout(entry.timer);
    this.pending.delete(id);
    entry.reject(error);
  }

  private async writeRaw(frame: Frame, generation: number): Promise<void> {
    await writeFrame(this.invoke, frame, generation);
  }
}
