// The PDF viewer's page and zoom rules. Pure.

export const ZOOM_MIN = 0.65;
export const ZOOM_MAX = 2.25;
export const ZOOM_STEP = 0.15;
export const ZOOM_START = 1;

/** One zoom step in or out, rounded to hundredths and kept within 0.65..2.25. */
export function stepZoom(zoom: number, direction: 1 | -1): number {
  const next = Math.round((zoom + direction * ZOOM_STEP) * 100) / 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
}

/** The zoom as the viewer shows it. */
export const zoomText = (zoom: number) => `${Math.round(zoom * 100)}%`;

/** A page number kept within 1..total. */
export const clampPage = (page: number, total: number) =>
  Math.min(Math.max(1, page), Math.max(1, total));

/** The canvas's pixel size for a page viewport and the device pixel ratio (at least 1 pixel each way). */
export function canvasSize(
  width: number,
  height: number,
  ratio: number,
): { width: number; height: number } {
  const r = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return { width: Math.max(1, Math.floor(width * r)), height: Math.max(1, Math.floor(height * r)) };
}

/** pdf.js reports a render cancelled for the next one by this error name; it is no failure. */
export const isCancelledRender = (e: unknown) =>
  (e as { name?: unknown } | null)?.name === "RenderingCancelledException";

export const OPENING_PDF = "Abrindo PDF…";
export const OPEN_PDF_FAILED = "Não foi possível abrir este PDF.";
export const PAGE_OF = (n: number, total: number) => `Página ${n} / ${total}`;
// The names of the viewer's icon buttons.
export const PREVIOUS_PAGE = "Página anterior";
export const NEXT_PAGE = "Próxima página";
export const ZOOM_OUT = "Diminuir zoom";
export const ZOOM_IN = "Aumentar zoom";
export const RENDERING_PAGE = "Renderizando página…";
export const CANVAS_FAILED = "O navegador não conseguiu iniciar o canvas do PDF.";
export const RENDER_FAILED = "Não foi possível renderizar esta página.";
