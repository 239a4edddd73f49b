// Reassembly of an answer the agent streamed as "rpc_chunk" frames: Base64
// slices of the UTF-8 bytes of one JSON object, strictly in order, with the
// total size announced up front. One assembler per runtime generation.
import {
  TEXT_STREAM_BAD_METADATA,
  TEXT_STREAM_BAD_START,
  TEXT_STREAM_DECODE,
  TEXT_STREAM_INTERRUPTED,
  TEXT_STREAM_NOT_OBJECT,
  TEXT_STREAM_OVERFLOW,
  TEXT_STREAM_REORDERED,
  TEXT_STREAM_SIZE_MISMATCH,
} from "./texts";
import { isObject, type Frame } from "./types";
import { errorText } from "../host/errors";

const MAX_PIECES = 4096;
const MAX_BYTES = 64 * 1024 * 1024;
const STRICT_BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

export type StreamResult =
  /** Not a piece (or the assembled object): handle it as one frame. */
  | { kind: "frame"; frame: Frame }
  /** A piece was stored; more are needed. */
  | { kind: "pending" }
  /**
   * The stream failed and the assembler was reset. When a frame of another
   * kind interrupted it, that frame is handed back too, so it is not lost.
   */
  | { kind: "error"; message: string; frame?: Frame };

/** Decodes strict padded standard Base64; null when the text is not that. */
export function decodeStrictBase64(text: string): Uint8Array | null {
  if (text.length % 4 !== 0 || !STRICT_BASE64.test(text)) return null;
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
  return out;
}

function isIntIn(value: unknown, min: number, max: number): value is number {
  return Number.isSafeInteger(value) && (value as number) >= min && (value as number) <= max;
}

interface Stream {
  chunkId: string;
  count: number;
  byteLength: number;
  next: number;
  received: number;
  parts: Uint8Array[];
  generation: unknown;
}

export class StreamAssembler {
  private current: Stream | null = null;

  /** True while pieces of a stream are outstanding. */
  get busy(): boolean {
    return this.current !== null;
  }

  push(frame: Frame): StreamResult {
    if (frame.type !== "rpc_chunk") {
      if (this.current) {
        this.current = null;
        return { kind: "error", message: TEXT_STREAM_INTERRUPTED, frame };
      }
      return { kind: "frame", frame };
    }
    const { chunkId, count, index, byteLength, data } = frame;
    const bytes = typeof data === "string" ? decodeStrictBase64(data) : null;
    if (
      typeof chunkId !== "string" ||
      chunkId === "" ||
      !isIntIn(count, 2, MAX_PIECES) ||
      !isIntIn(index, 0, count - 1) ||
      !isIntIn(byteLength, 1, MAX_BYTES) ||
      bytes === null
    ) {
      return this.fail(TEXT_STREAM_BAD_METADATA);
    }
    if (!this.current) {
      if (index !== 0) return this.fail(TEXT_STREAM_BAD_START);
      this.current = {
        chunkId,
        count,
        byteLength,
        next: 0,
        received: 0,
        parts: [],
        generation: frame.runtimeGeneration,
      };
    }
    const s = this.current;
    if (
      s.chunkId !== chunkId ||
      s.count !== count ||
      s.byteLength !== byteLength ||
      s.next !== index
    ) {
      return this.fail(TEXT_STREAM_REORDERED);
    }
    s.received += bytes.length;
    if (s.received > s.byteLength) return this.fail(TEXT_STREAM_OVERFLOW);
    s.parts.push(bytes);
    s.next += 1;
    if (s.next < s.count) return { kind: "pending" };

    if (s.received !== s.byteLength) return this.fail(TEXT_STREAM_SIZE_MISMATCH);
    const all = new Uint8Array(s.received);
    let at = 0;
    for (const part of s.parts) {
      all.set(part, at);
      at += part.length;
    }
    const generation = s.generation;
    this.current = null;
    let value: unknown;
    try {
      value = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(all));
      if (!isObject(value)) throw new Error(TEXT_STREAM_NOT_OBJECT);
    } catch (err) {
      return this.fail(TEXT_STREAM_DECODE + errorText(err));
    }
    const assembled = value as Frame;
    if (assembled.runtimeGeneration === undefined && generation !== undefined) {
      assembled.runtimeGeneration = generation;
    }
    return { kind: "frame", frame: assembled };
  }

  reset(): void {
    this.current = null;
  }

  private fail(message: string): StreamResult {
    this.current = null;
    return { kind: "error", message };
  }
}

/** One assembler per runtime generation, so pieces of two runtimes never mix. */
export class StreamAssemblerPool {
  private readonly byGeneration = new Map<number | null, StreamAssembler>();

  /** Routes `frame` to its generation's assembler (frames without one share a single assembler). */
  push(frame: Frame): StreamResult {
    const generation = typeof frame.runtimeGeneration === "number" ? frame.runtimeGeneration : null;
    let assembler = this.byGeneration.get(generation);
    if (!assembler) {
      if (frame.type !== "rpc_chunk") return { kind: "frame", frame };
      assembler = new StreamAssembler();
      this.byGeneration.set(generation, assembler);
    }
    const result = assembler.push(frame);
    if (!assembler.busy) this.byGeneration.delete(generation);
    return result;
  }

  /** Drops a finished runtime's partial stream. */
  forget(generation: number | null): void {
    this.byGeneration.delete(generation);
  }
}
