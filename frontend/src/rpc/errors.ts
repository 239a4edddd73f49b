import { TEXT_FRAME_TOO_LARGE, TEXT_REJECTED_DEFAULT, TEXT_TIMEOUT } from "./texts";

/** A frame got no response within its time limit. `command` is the frame's type. */
export class RpcTimeoutError extends Error {
  readonly command: string;
  constructor(command: string) {
    super(TEXT_TIMEOUT(command));
    this.name = "RpcTimeoutError";
    this.command = command;
  }
}

/**
 * The agent answered a frame with `success` false. The message is the
 * agent's `error` (or the generic text); `agentError` keeps the agent's own
 * text, empty when it gave none, so callers can tell the two apart.
 */
export class RpcRejectedError extends Error {
  readonly command: string;
  readonly code: string | undefined;
  readonly agentError: string;
  constructor(command: string, agentError: unknown, code: unknown) {
    const text = typeof agentError === "string" ? agentError : "";
    super(text || TEXT_REJECTED_DEFAULT(command));
    this.name = "RpcRejectedError";
    this.command = command;
    this.agentError = text;
    this.code = typeof code === "string" && code ? code : undefined;
  }
}

/** A prompt refused before anything was written: it certainly did not reach the agent. */
export class PromptNotSentError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PromptNotSentError";
  }
}

/** A frame over the back end's size limit, refused before anything was written. */
export class FrameTooLargeError extends Error {
  readonly command: string;
  constructor(command: string) {
    super(TEXT_FRAME_TOO_LARGE(command));
    this.name = "FrameTooLargeError";
    this.command = command;
  }
}
