import { describe, expect, it } from "vitest";
import {
  allowResend,
  attachDroppedFiles,
  closeGate,
  gateAllows,
  markRefreshed,
} from "../../src/composer";
import type { DroppedPromptFile } from "../../src/contract/commands.gen";

const b64 = (s: string) => btoa(s);
const deps = { newId: () => "id", extractPdf: async () => ({ pageCount: 1, pages: ["x"] }) };

describe("dropped files", () => {
  it("reads each path once, keeps the good ones and reports the rest", async () => {
    const files: Record<string, DroppedPromptFile> = {
      "/p/nota.md": { name: "nota.md", mimeType: "text/markdown", data: b64("# oi"), size: 4 },
      "/p/grande.log": {
        name: "grande.log",
        mimeType: "text/plain",
        data: "",
        size: 13 * 1024 * 1024,
      },
      "/p/foto.png": { name: "foto.png", mimeType: "image/png", data: b64("PNG"), size: 3 },
    };
    const reads: string[] = [];
    const read = async (p: string) => {
      reads.push(p);
      if (!files[p]) throw new Error("O item arrastado não é um arquivo.");
      return files[p];
    };
    const r = await attachDroppedFiles(
      ["/p/nota.md", "/p/pasta", "/p/grande.log", "/p/foto.png"],
      [],
      read,
      deps,
    );
    expect(reads).toEqual(["/p/nota.md", "/p/pasta", "/p/grande.log", "/p/foto.png"]);
    expect(r.attachments.map((a) => [a.kind, a.name])).toEqual([
      ["text", "nota.md"],
      ["image", "foto.png"],
    ]);
    expect(r.attachments[0]).toMatchObject({ text: "# oi", extension: "md" });
    expect(r.errors).toEqual([
      "O item arrastado não é um arquivo.",
      "grande.log excede o limite de 12 MB.",
    ]);
  });

  it("does not read past the eighth attachment", async () => {
    const reads: string[] = [];
    const read = async (p: string) => (
      reads.push(p),
      { name: `${p}.txt`, mimeType: "", data: b64("a"), size: 1 }
    );
    const r = await attachDroppedFiles(["1", "2", "3"], [], read, deps);
    const again = await attachDroppedFiles(
      ["a", "b"],
      [...r.attachments, ...r.attachments, ...r.attachments.slice(0, 1)],
      read,
      deps,
    );
    expect(again.attachments).toHaveLength(1);
    expect(again.errors).toEqual(["Limite de 8 arquivos por mensagem."]);
    expect(reads).toEqual(["1", "2", "3", "a"]);
  });
});

describe("resend gate after an unconfirmed send", () => {
  it("holds the same text until the history was refreshed and the resend allowed", () => {
    const g = closeGate("Rode os testes");
    expect(gateAllows(g, "Rode os testes")).toBe(false);
    expect(gateAllows(g, "Outra coisa")).toBe(true);
    expect(gateAllows(allowResend(g), "Rode os testes")).toBe(false);
    expect(gateAllows(allowResend(markRefreshed(g)), "Rode os testes")).toBe(true);
  });
});
