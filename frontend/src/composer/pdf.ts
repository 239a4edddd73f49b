// PDF text through pdf.js. The library and its worker are loaded on first
// use from our own bundle; eval stays off so a hostile PDF cannot run code
// through the font compiler.
import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import type { PdfLib } from "../ui/pdf";

export interface PdfText {
  pageCount: number;
  /** Page texts in order; empty when the page count is over the limit (nothing was read). */
  pages: string[];
}

/**
 * The page texts of a PDF, lines kept where the file ends them. Stops
 * before reading any page when there are more than `maxPages`. Rejects
 * with pdf.js's error for an encrypted or broken file. UI thread.
 */
export async function extractPdfText(
  lib: PdfLib,
  bytes: Uint8Array,
  maxPages: number,
): Promise<PdfText> {
  const task = lib.getDocument({
    // pdf.js takes over the buffer; keep the caller's bytes intact.
    data: bytes.slice(),
    isEvalSupported: false,
    disableFontFace: true,
    useSystemFonts: false,
    stopAtErrors: true,
    verbosity: 0,
  });
  let doc: PDFDocumentProxy | null = null;
  try {
    doc = await task.promise;
    const pageCount = doc.numPages;
    if (pageCount > maxPages) return { pageCount, pages: [] };
    const pages: string[] = [];
    for (let n = 1; n <= pageCount; n++) {
      const page = await doc.getPage(n);
      let text = "";
      for (const item of await pageTextItems(page)) {
        if ("str" in item) text += item.str + (item.hasEOL ? "\n" : "");
      }
      pages.push(text.trimEnd());
      page.cleanup();
    }
    return { pageCount, pages };
  } finally {
    await (doc ? doc.destroy() : task.destroy());
  }
}

type TextItems = Awaited<ReturnType<PDFPageProxy["getTextContent"]>>["items"];

/**
 * A page's text items, read from the stream with a reader: `getTextContent`
 * iterates the stream with `for await`, and WebKitGTK's ReadableStream has
 * no async iterator (remove once the engines we ship on all have one).
 */
async function pageTextItems(page: PDFPageProxy): Promise<TextItems> {
  const reader = (page.streamTextContent() as ReadableStream<{ items: TextItems }>).getReader();
  const items: TextItems = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return items;
    items.push(...value.items);
  }
}
