// Copies the data pdf.js fetches at run time into the build: its standard
// fonts, its CMaps and the JavaScript fallback of its JPEG 2000 decoder (the
// page's policy allows no WebAssembly). pdf.js asks for them by fixed file
// names under a base address, so they share one folder named after a digest
// of their contents, `assets/pdfjs-<digest>/`; `virtual:pdfjs-assets` gives
// that folder's address.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

const require = createRequire(import.meta.url);
const PDFJS = dirname(require.resolve("pdfjs-dist/package.json"));

/** [path inside the folder, file on disk] for every file pdf.js may fetch. */
export function pdfAssetFiles() {
  const files = [];
  for (const dir of ["standard_fonts", "cmaps"])
    for (const name of readdirSync(join(PDFJS, dir)).sort())
      files.push([`${dir}/${name}`, join(PDFJS, dir, name)]);
  for (const name of ["openjpeg_nowasm_fallback.js", "LICENSE_OPENJPEG", "LICENSE_PDFJS_OPENJPEG"])
    files.push([`wasm/${name}`, join(PDFJS, "wasm", name)]);
  return files;
}

/** The folder's name: "pdfjs-" and eight characters of a digest of every path and content. */
export function pdfAssetFolder(files = pdfAssetFiles()) {
  const hash = createHash("sha256");
  for (const [path, file] of files) hash.update(path).update("\0").update(readFileSync(file));
  return `pdfjs-${hash.digest("base64url").slice(0, 8)}`;
}

const ID = "virtual:pdfjs-assets";
const RESOLVED = "\0" + ID;

export function pdfAssets() {
  const files = pdfAssetFiles();
  const folder = pdfAssetFolder(files);
  let serve = false;
  return {
    name: "pdfjs-assets",
    configResolved(config) {
      serve = config.command === "serve";
    },
    resolveId(id) {
      return id === ID ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      // The development server reads them from the package itself.
      const base = serve ? `/node_modules/pdfjs-dist/` : `/assets/${folder}/`;
      return [
        `export const standardFontDataUrl = ${JSON.stringify(`${base}standard_fonts/`)};`,
        `export const cMapUrl = ${JSON.stringify(`${base}cmaps/`)};`,
        `export const wasmUrl = ${JSON.stringify(`${base}wasm/`)};`,
      ].join("\n");
    },
    generateBundle() {
      for (const [path, file] of files)
        this.emitFile({
          type: "asset",
          fileName: `assets/${folder}/${path}`,
          source: readFileSync(file),
        });
    },
  };
}
