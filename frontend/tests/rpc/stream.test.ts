import { describe, expect, it } from "vitest";
import {
  StreamAssembler,
  StreamAssemblerPool,
  decodeStrictBase64,
  type Frame,
} from "../../src/rpc";
import { b64 } from "./helpers";

const chunk = (fields: Record<string, unknown>): Frame => ({
  type: "rpc_chunk",
  chunkId: "c1",
  index: 0,
  count: 2,
  byteLength: 10,
  data: "",
  runtimeGeneration: 7,
  ...fields,
});

/** Cuts the UTF-8 bytes of `text` into `n` slices and frames them. */
function pieces(text: string, n: number, extra: Record<string, unknown> = {}): Frame[] {
  const bytes = Buffer.from(text, "utf8");
  const size = Math.ceil(bytes.length / n);
  return Array.from({ length: n }, (_, i) =>
    chunk({
      index: i,
      count: n,
      byteLength: bytes.length,
      data: b64(bytes.subarray(i * size, (i + 1) * size)),
      ...extra,
    }),
  );
}

describe("streamed answers", () => {
  it("assembles in-order pieces, multi-byte characters cut between pieces included", () => {
    const text = JSON.stringify({
      type: "response",
      id: "x",
      success: true,
      data: { t: "ação — ünïcode 🚀" },
    });
    const a = new StreamAssembler();
    const frames = pieces(text, 3);
    expect(a.push(frames[0])).toEqual({ kind: "pending" });
    expect(a.busy).toBe(true);
    expect(a.push(frames[1])).toEqual({ kind: "pending" });
    const done = a.push(frames[2]);
    expect(done).toEqual({ kind: "frame", frame: { ...JSON.parse(text), runtimeGeneration: 7 } });
    expect(a.busy).toBe(false);
  });

  it("keeps a generation the assembled object already carries; passes other frames through", () => {
    const a = new StreamAssembler();
    for (const f of pieces(JSON.stringify({ type: "response", runtimeGeneration: 2 }), 2)) {
      const r = a.push(f);
      if (r.kind === "frame") expect(r.frame.runtimeGeneration).toBe(2);
    }
    const plain = { type: "message_update", runtimeGeneration: 1 };
    expect(a.push(plain)).toEqual({ kind: "frame", frame: plain });
  });

  it.each([
    ["count 1", { count: 1 }],
    ["count 4097", { count: 4097 }],
    ["index beyond count", { index: 2 }],
    ["byteLength 0", { byteLength: 0 }],
    ["byteLength over 64 MiB", { byteLength: 64 * 1024 * 1024 + 1 }],
    ["empty chunkId", { chunkId: "" }],
    ["numeric chunkId", { chunkId: 5 }],
    ["unpadded Base64", { data: "YWI" }],
    ["Base64 with a line break", { data: "YWJj\nZGVm" }],
    ["URL-safe Base64", { data: "-_-_" }],
    ["data not a text", { data: null }],
  ])("refuses %s as invalid metadata", (_label, fields) => {
    const a = new StreamAssembler();
    expect(a.push(chunk({ data: b64("abc"), ...fields }))).toEqual({
      kind: "error",
      message: "O Ruvo enviou metadados inválidos nos blocos da resposta RPC.",
    });
  });

  it.each([
    [
      "a stream that starts past index 0",
      [chunk({ index: 1, data: b64("abc") })],
      "O Ruvo iniciou a resposta RPC por um bloco fora de ordem.",
    ],
    [
      "a skipped index",
      [chunk({ count: 3, data: b64("abc") }), chunk({ count: 3, index: 2, data: b64("abc") })],
      "O Ruvo alterou ou reordenou os blocos durante o envio da resposta RPC.",
    ],
    [
      "a changed chunkId",
      [chunk({ data: b64("abc") }), chunk({ index: 1, chunkId: "c2", data: b64("abc") })],
      "O Ruvo alterou ou reordenou os blocos durante o envio da resposta RPC.",
    ],
    [
      "a changed byteLength",
      [chunk({ data: b64("abc") }), chunk({ index: 1, byteLength: 11, data: b64("abc") })],
      "O Ruvo alterou ou reordenou os blocos durante o envio da resposta RPC.",
    ],
    [
      "10 bytes announced, 12 decoded",
      [chunk({ data: b64("123456") }), chunk({ index: 1, data: b64("789012") })],
      "Os blocos RPC excederam o tamanho total anunciado pelo Ruvo.",
    ],
    [
      "fewer bytes than announced",
      [chunk({ data: b64("{}") }), chunk({ index: 1, data: b64("  ") })],
      "A resposta RPC chegou incompleta: o tamanho não corresponde ao anunciado pelo Ruvo.",
    ],
    [
      "invalid UTF-8",
      [
        chunk({ byteLength: 4, data: b64(Buffer.from([0x22, 0xc3])) }),
        chunk({ index: 1, byteLength: 4, data: b64(Buffer.from([0x28, 0x22])) }),
      ],
      "Não foi possível decodificar a resposta RPC recebida em blocos: ",
    ],
    [
      "a JSON list",
      [
        chunk({ byteLength: 5, data: b64("[1,") }),
        chunk({ index: 1, byteLength: 5, data: b64("2]") }),
      ],
      "Não foi possível decodificar a resposta RPC recebida em blocos: A resposta não é um objeto JSON.",
    ],
    [
      "text that is not JSON",
      [
        chunk({ byteLength: 4, data: b64("ab") }),
        chunk({ index: 1, byteLength: 4, data: b64("cd") }),
      ],
      "Não foi possível decodificar a resposta RPC recebida em blocos: ",
    ],
  ])("fails on %s and resets", (_label, frames, text) => {
    const a = new StreamAssembler();
    const results = frames.map((f) => a.push(f));
    const last = results.at(-1)!;
    expect(last.kind).toBe("error");
    expect(last.kind === "error" && last.message.startsWith(text)).toBe(true);
    expect(a.busy).toBe(false);
    // after a failure a fresh stream assembles normally
    const ok = pieces(JSON.stringify({ type: "response", ok: 1 }), 2).map((f) => a.push(f));
    expect(ok.at(-1)).toMatchObject({ kind: "frame", frame: { ok: 1 } });
  });

  it("fails when another frame interrupts the pieces, and hands that frame back", () => {
    const a = new StreamAssembler();
    a.push(pieces(JSON.stringify({ type: "response" }), 2)[0]);
    const other = { type: "turn_end", runtimeGeneration: 7 };
    expect(a.push(other)).toEqual({
      kind: "error",
      message: "A sequência de blocos RPC foi interrompida antes de chegar completa.",
      frame: other,
    });
    expect(a.busy).toBe(false);
  });

  it("decodes only strict padded standard Base64", () => {
    expect(decodeStrictBase64("")).toEqual(new Uint8Array());
    expect(Buffer.from(decodeStrictBase64("YWJjZA==")!).toString()).toBe("abcd");
    for (const bad of [
      "YWJjZA=",
      "YWJjZA",
      "YW=jZA==",
      "YWJj ZA==",
      "====",
      "YWJjZA===",
      "YQ==YQ==",
    ]) {
      expect(decodeStrictBase64(bad)).toBeNull();
    }
  });

  it("keeps the streams of two runtimes apart, each interrupted only by its own frames", () => {
    const pool = new StreamAssemblerPool();
    const a = pieces(JSON.stringify({ type: "response", from: "a" }), 2, {
      runtimeGeneration: 1,
      chunkId: "a",
    });
    const b = pieces(JSON.stringify({ type: "response", from: "b" }), 2, {
      runtimeGeneration: 2,
      chunkId: "b",
    });
    expect(pool.push(a[0]).kind).toBe("pending");
    expect(pool.push(b[0]).kind).toBe("pending");
    const other = { type: "message_update", runtimeGeneration: 2 };
    expect(pool.push(other)).toMatchObject({ kind: "error", frame: other });
    expect(pool.push(a[1])).toMatchObject({
      kind: "frame",
      frame: { from: "a", runtimeGeneration: 1 },
    });
    expect(pool.push({ type: "turn_end", runtimeGeneration: 1 })).toEqual({
      kind: "frame",
      frame: { type: "turn_end", runtimeGeneration: 1 },
    });
    pool.push(b[0]);
    pool.forget(2);
    expect(pool.push(b[1])).toMatchObject({
      kind: "error",
      message: "O Ruvo iniciou a resposta RPC por um bloco fora de ordem.",
    });
  });
});
