/** One frame as written to or read from the agent: a JSON object with a text `type`. */
export type Frame = { type: string; [key: string]: unknown };

/** The agent's answer to a frame that carried an `id`. */
export interface RpcResponse {
  type: "response";
  id: string;
  command?: string;
  success: boolean;
  data?: unknown;
  error?: string;
  code?: string;
  runtimeGeneration?: number;
  rpcChunkIndex?: number;
  rpcChunkCount?: number;
  [key: string]: unknown;
}

/** Sends a frame and resolves with its complete successful response. */
export type Requester = (frame: Frame) => Promise<RpcResponse>;

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
