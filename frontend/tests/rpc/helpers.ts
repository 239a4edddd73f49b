import type { Frame } from "../../src/rpc";

export interface Written {
  frame: Frame;
  runtimeGeneration: number;
}

/** A fake back end that records `write_ruvo_frame` calls and other commands. */
export function fakeInvoke() {
  const writes: Written[] = [];
  const calls: { command: string; args: Record<string, unknown> | undefined }[] = [];
  let failWith: string | null = null;
  let onWrite: ((w: Written) => void) | null = null;
  const invoke = async (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args });
    if (command === "write_ruvo_frame") {
      const w = args as unknown as Written;
      writes.push(w);
      onWrite?.(w);
      if (failWith !== null) throw new Error(failWith);
    }
    return null;
  };
  return {
    invoke,
    writes,
    calls,
    failWrites(text: string | null) {
      failWith = text;
    },
    onWrite(fn: (w: Written) => void) {
      onWrite = fn;
    },
  };
}

export function response(id: string, generation: number, extra: Record<string, unknown> = {}) {
  return { type: "response", id, success: true, runtimeGeneration: generation, ...extra };
}

export const b64 = (bytes: Uint8Array | string) =>
  Buffer.from(typeof bytes === "string" ? Buffer.from(bytes, "utf8") : bytes).toString("base64");
