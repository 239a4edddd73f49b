// Reassembly of a response the back end divided into pieces (a long
// model list): every piece shares the frame's id and carries part of
// `data.models`; pieces may arrive in any order.
import { TEXT_SPLIT_CHANGED, TEXT_SPLIT_INVALID, TEXT_SPLIT_OUT_OF_RANGE } from "./texts";
import { isObject, type RpcResponse } from "./types";

const MIN_PIECES = 2;
const MAX_PIECES = 4096;

export type SplitResult =
  | { kind: "complete"; response: RpcResponse }
  | { kind: "partial" }
  | { kind: "error"; message: string };

/** Collects the pieces of one pending frame's answer. Not shared between frames. */
export class SplitResponseAssembler {
  private count = 0;
  private pieces = new Map<number, RpcResponse>();

  /** Takes one response; complete responses pass through untouched. */
  push(response: RpcResponse): SplitResult {
    if (!("rpcChunkCount" in response) || response.rpcChunkCount === undefined) {
      return { kind: "complete", response };
    }
    const count = response.rpcChunkCount as unknown;
    if (
      !Number.isSafeInteger(count) ||
      (count as number) < MIN_PIECES ||
      (count as number) > MAX_PIECES
    ) {
      this.reset();
      return { kind: "error", message: TEXT_SPLIT_INVALID };
    }
    const index = response.rpcChunkIndex as unknown;
    if (
      !Number.isSafeInteger(index) ||
      (index as number) < 0 ||
      (index as number) >= (count as number)
    ) {
      this.reset();
      return { kind: "error", message: TEXT_SPLIT_OUT_OF_RANGE };
    }
    if (this.pieces.size > 0 && this.count !== count) {
      this.reset();
      return { kind: "error", message: TEXT_SPLIT_CHANGED };
    }
    this.count = count as number;
    this.pieces.set(index as number, response);
    if (this.pieces.size < this.count) return { kind: "partial" };

    const models: unknown[] = [];
    for (let i = 0; i < this.count; i += 1) {
      const data = this.pieces.get(i)!.data;
      if (isObject(data) && Array.isArray(data.models)) models.push(...data.models);
    }
    const first = this.pieces.get(0)!;
    const { rpcChunkIndex: _i, rpcChunkCount: _c, ...rest } = first;
    const firstData = isObject(first.data) ? first.data : {};
    this.reset();
    return {
      kind: "complete",
      response: { ...rest, data: { ...firstData, models } } as RpcResponse,
    };
  }

  private reset(): void {
    this.count = 0;
    this.pieces.clear();
  }
}
