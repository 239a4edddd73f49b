// pdf.js, loaded on first use from our own bundle with its worker; shared by
// the composer's PDF reading and the files panel's viewer.

export interface PdfLib {
  getDocument: typeof import("pdfjs-dist").getDocument;
}

let loading: Promise<PdfLib> | null = null;

/** pdf.js with its worker from our bundle, loaded once. UI thread. */
export function loadPdfLib(): Promise<PdfLib> {
  loading ??= Promise.all([
    import("pdfjs-dist"),
    import("pdfjs-dist/build/pdf.worker.min.mjs?url"),
  ]).then(([lib, worker]) => {
    lib.GlobalWorkerOptions.workerSrc = worker.default;
    return lib;
  });
  return loading;
}
