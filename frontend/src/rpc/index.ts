// Agent RPC client: the protocol layer between the session controller and
// `write_ruvo_frame` / `ruvo://frame`. It holds no conversation state.
export type { Invoke } from "../host/invoke";
export { RpcClient, type AcceptOutcome, type RpcClientOptions } from "./client";
export {
  FrameTooLargeError,
  PromptNotSentError,
  RpcRejectedError,
  RpcTimeoutError,
} from "./errors";
export { SplitResponseAssembler, type SplitResult } from "./splitResponse";
export {
  StreamAssembler,
  StreamAssemblerPool,
  decodeStrictBase64,
  type StreamResult,
} from "./stream";
export { requestWithRetry, type RetryOptions } from "./retry";
export { readHistory, HISTORY_MAX_PAGES, HISTORY_PAGE_LIMIT, type HistoryData } from "./history";
export { RuntimeGate, EarlyEventBuffer, READY_WAIT_MS } from "./gate";
export {
  startRuntime,
  forkRuntime,
  cancelStartup,
  probeAgent,
  stopRuntime,
  writeFrame,
  frameBytes,
  MAX_FRAME_BYTES,
  listModels,
  type AgentBinaryStatus,
  type ForkRuntimeRequest,
  type StartRuntimeRequest,
} from "./runtime";
export type { Frame, Requester, RpcResponse } from "./types";
export * as rpcTexts from "./texts";
