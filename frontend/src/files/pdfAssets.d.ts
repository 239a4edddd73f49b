// The addresses of pdf.js's run-time data in the build (scripts/pdfAssets.mjs).
declare module "virtual:pdfjs-assets" {
  export const standardFontDataUrl: string;
  export const cMapUrl: string;
  export const wasmUrl: string;
}
