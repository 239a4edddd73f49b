// The PDF viewer, in its own chunk: pdf.js from our bundle with eval off,
// its fonts, CMaps and JPEG 2000 decoder from the bundle too,
// page and zoom controls, and the page drawn on a canvas sized by the device
// pixel ratio. A render still running is cancelled before the next starts.
import { ChevronLeft, ChevronRight, Minus, Plus } from "lucide-preact";
import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import { useEffect, useRef, useState } from "preact/hooks";
import { cMapUrl, standardFontDataUrl, wasmUrl } from "virtual:pdfjs-assets";
import { loadPdfLib } from "../ui/pdf";
import * as P from "./pdfModel";

export default function PdfViewer(props: { bytes: Uint8Array }) {
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [status, setStatus] = useState<string | null>(P.OPENING_PDF);
  const [page, setPage] = useState(1);
  const [zoom, setZoom] = useState(P.ZOOM_START);
  const canvas = useRef<HTMLCanvasElement>(null);
  const task = useRef<RenderTask | null>(null);

  useEffect(() => {
    let live = true;
    let opened: PDFDocumentProxy | null = null;
    setDoc(null);
    setStatus(P.OPENING_PDF);
    setPage(1);
    void (async () => {
      try {
        const lib = await loadPdfLib();
        // pdf.js takes over the buffer; the tab keeps its own bytes.
        opened = await lib.getDocument({
          data: props.bytes.slice(),
          isEvalSupported: false,
          // Fonts and CMaps from our bundle (the standard fonts too, so a page looks the same on
          // every machine); JPEG 2000 through the JavaScript decoder, since the page's policy
          // allows no WebAssembly.
          standardFontDataUrl,
          useSystemFonts: false,
          cMapUrl,
          cMapPacked: true,
          wasmUrl,
          useWasm: false,
          verbosity: 0,
        }).promise;
        if (!live) return void opened.destroy();
        setDoc(opened);
        setStatus(null);
      } catch {
        if (live) setStatus(P.OPEN_PDF_FAILED);
      }
    })();
    return () => {
      live = false;
      task.current?.cancel();
      void opened?.destroy();
    };
  }, [props.bytes]);

  useEffect(() => {
    if (!doc) return;
    let live = true;
    void (async () => {
      task.current?.cancel();
      setStatus(P.RENDERING_PAGE);
      try {
        const p = await doc.getPage(P.clampPage(page, doc.numPages));
        if (!live) return;
        const el = canvas.current;
        const ctx = el?.getContext("2d");
        if (!el || !ctx) {
          setStatus(P.CANVAS_FAILED);
          return;
        }
        const viewport = p.getViewport({ scale: zoom });
        const ratio = window.devicePixelRatio || 1;
        const size = P.canvasSize(viewport.width, viewport.height, ratio);
        el.width = size.width;
        el.height = size.height;
        el.style.width = `${Math.floor(viewport.width)}px`;
        el.style.height = `${Math.floor(viewport.height)}px`;
        const render = p.render({
          canvas: el,
          canvasContext: ctx,
          viewport,
          transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined,
        });
        task.current = render;
        await render.promise;
        if (live) setStatus(null);
      } catch (e) {
        if (live && !P.isCancelledRender(e)) setStatus(P.RENDER_FAILED);
      }
    })();
    return () => {
      live = false;
    };
  }, [doc, page, zoom]);

  const total = doc?.numPages ?? 0;
  return (
    <div class="files-pdf">
      {doc && (
        <div class="files-pdf__bar">
          <button
            type="button"
            class="icon-button"
            aria-label={P.PREVIOUS_PAGE}
            title={P.PREVIOUS_PAGE}
            disabled={page <= 1}
            onClick={() => setPage((n) => P.clampPage(n - 1, total))}
          >
            <ChevronLeft size="1em" aria-hidden="true" />
          </button>
          <span>{P.PAGE_OF(page, total)}</span>
          <button
            type="button"
            class="icon-button"
            aria-label={P.NEXT_PAGE}
            title={P.NEXT_PAGE}
            disabled={page >= total}
            onClick={() => setPage((n) => P.clampPage(n + 1, total))}
          >
            <ChevronRight size="1em" aria-hidden="true" />
          </button>
          <button
            type="button"
            class="icon-button"
            aria-label={P.ZOOM_OUT}
            title={P.ZOOM_OUT}
            disabled={zoom <= P.ZOOM_MIN}
            onClick={() => setZoom((z) => P.stepZoom(z, -1))}
          >
            <Minus size="1em" aria-hidden="true" />
          </button>
          <span class="files-pdf__zoom">{P.zoomText(zoom)}</span>
          <button
            type="button"
            class="icon-button"
            aria-label={P.ZOOM_IN}
            title={P.ZOOM_IN}
            disabled={zoom >= P.ZOOM_MAX}
            onClick={() => setZoom((z) => P.stepZoom(z, 1))}
          >
            <Plus size="1em" aria-hidden="true" />
          </button>
        </div>
      )}
      {status && <p class="files-pdf__status">{status}</p>}
      <div class="files-pdf__page">{doc && <canvas ref={canvas} />}</div>
    </div>
  );
}
