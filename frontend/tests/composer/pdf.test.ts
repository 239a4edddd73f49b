// @module-tag heavy
import { describe, expect, it } from "vitest";
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import { extractPdfText, readAttachment } from "../../src/composer";

// Writes a small PDF with one page per text (each line a text line) and correct offsets.
function makePdf(pageLines: string[][], trailerExtra = ""): Uint8Array {
  const objs: string[] = [];
  const n = pageLines.length;
  const pageIds = pageLines.map((_, i) => 4 + i * 2);
  objs[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(" ")}] /Count ${n} >>`;
  objs[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  pageLines.forEach((lines, i) => {
    const ops = lines.map((l, j) => `BT /F1 12 Tf 72 ${720 - j * 20} Td (${l}) Tj ET`).join("\n");
    objs[4 + i * 2] =
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + i * 2} 0 R >>`;
    objs[5 + i * 2] = `<< /Length ${ops.length} >>\nstream\n${ops}\nendstream`;
  });
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  for (let id = 1; id < objs.length; id++) {
    offsets[id] = out.length;
    out += `${id} 0 obj\n${objs[id]}\nendobj\n`;
  }
  const xref = out.length;
  out += `xref\n0 ${objs.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objs.length; id++)
    out += `${String(offsets[id]).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length} /Root 1 0 R ${trailerExtra}>>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(out);
}

describe("PDF text", () => {
  it("reads every page's text with its lines", async () => {
    const r = await extractPdfText(
      pdfjs,
      makePdf([["Primeira linha", "Segunda linha"], ["Outra pagina"]]),
      200,
    );
    expect(r.pageCount).toBe(2);
    expect(r.pages[0].replace(/\s+/g, " ")).toBe("Primeira linha Segunda linha");
    expect(r.pages[0]).toContain("\n");
    expect(r.pages[1]).toBe("Outra pagina");
  });

  it("stops before reading pages beyond the limit", async () => {
    expect(await extractPdfText(pdfjs, makePdf([["a"], ["b"], ["c"]]), 2)).toEqual({
      pageCount: 3,
      pages: [],
    });
  });

  it("refuses encrypted and broken files with the attachment's text", async () => {
    const zeros = "<" + "00".repeat(32) + ">";
    const encrypted = makePdf(
      [["segredo"]],
      `/Encrypt << /Filter /Standard /V 1 /R 2 /O ${zeros} /U ${zeros} /P -4 >> /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>] `,
    );
    await expect(extractPdfText(pdfjs, encrypted, 200)).rejects.toThrow();
    const deps = {
      newId: () => "id",
      extractPdf: (b: Uint8Array) => extractPdfText(pdfjs, b, 200),
    };
    for (const [name, bytes] of [
      ["cifrado.pdf", encrypted],
      ["quebrado.pdf", new TextEncoder().encode("%PDF-1.4 lixo")],
    ] as const) {
      await expect(
        readAttachment({ name, size: bytes.length, mimeType: "application/pdf" }, bytes, deps),
      ).rejects.toThrow(`${name} não contém texto selecionável para anexar.`);
    }
  });
});
