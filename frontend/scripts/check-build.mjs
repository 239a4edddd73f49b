// Post-build gate for the embedded front end. The desktop host's
// script-src holds 'self' plus one hash per script file, so the build
// must carry no inline script (it would be refused at run time) and every
// script under /assets/ must be content-named (a changed file must get a
// new name, or a stale cached copy could be served against a new hash).
// Usage: node scripts/check-build.mjs <web folder>
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { basename, dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { parse } from "parse5";

const HASHED_ASSET = /^[A-Za-z0-9_.]+(?:-[A-Za-z0-9_.]+)*-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/;
const SCRIPT_EXT = /\.(m?js)$/;
// Fixed-name scripts are allowed only where the site needs stable names.
const FIXED_NAME_SCRIPT_DIRS = ["mobile"];
// pdf.js's run-time data (scripts/pdfAssets.mjs): fixed file names inside a folder named after a
// digest of its contents, so a changed file still gets a new address.
const PDFJS_ASSET_DIR = /^pdfjs-[A-Za-z0-9_-]{8}$/;

// Modules loaded on first use, each to be a file of its own under /assets/
// named after its module, once the module exists in the sources.
export const LAZY_CHUNKS = [
  "AppearanceDialog",
  "AutoRoutingDialog",
  "McpManagerDialog",
  "PipelineManagerDialog",
  "SkillManagerDialog",
  "RuvoSessionSourcesDialog",
  "RuvoStatusError",
  "CustomAgentAvatar",
  "codeHighlight",
  "ConnectionCard",
  "FilesPanel",
  "SettingsLayer",
  "PdfViewer",
  "ReportDialog",
  "UiRequestDialog",
  "app",
];

/** Lazy modules present in `sourceNames` (file names without extension) with no chunk of their own among `assetNames`. */
export function missingLazyChunks(sourceNames, assetNames) {
  const sources = new Set(sourceNames);
  return LAZY_CHUNKS.filter(
    (name) =>
      sources.has(name) &&
      !assetNames.some(
        (a) => a.startsWith(`${name}-`) && a.endsWith(".js") && HASHED_ASSET.test(a),
      ),
  );
}

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) out.push(...walk(full));
    else out.push(full);
  }
  return out;
}

function* elements(node) {
  if (node.tagName) yield node;
  for (const child of node.childNodes ?? []) yield* elements(child);
  if (node.content) yield* elements(node.content); // <template>
}

export function checkHtml(text, label) {
  const problems = [];
  const doc = parse(text);
  for (const el of elements(doc)) {
    for (const attr of el.attrs ?? []) {
      if (/^on/i.test(attr.name))
        problems.push(`${label}: inline handler ${attr.name} on <${el.tagName}>`);
      if (/^\s*javascript:/i.test(attr.value))
        problems.push(`${label}: javascript: address in ${attr.name}`);
    }
    if (el.tagName !== "script") continue;
    const src = el.attrs.find((a) => a.name === "src");
    const body = (el.childNodes ?? []).map((c) => c.value ?? "").join("");
    if (!src || body.trim() !== "") problems.push(`${label}: inline script`);
  }
  return problems;
}

export function checkScriptName(rel) {
  const parts = rel.split("/");
  const name = parts[parts.length - 1];
  if (parts[0] === "assets" && parts.length === 2) {
    return HASHED_ASSET.test(name) ? [] : [`${rel}: script without a content hash in its name`];
  }
  if (parts[0] === "assets" && PDFJS_ASSET_DIR.test(parts[1] ?? "")) return [];
  if (FIXED_NAME_SCRIPT_DIRS.includes(parts[0])) return [];
  return [`${rel}: script outside /assets/`];
}

const STATIC_IMPORT = /(?:\bfrom|\bimport)\s*"(\.\/[^"]+\.js)"/g;

/**
 * The scripts the first screen loads before any lazy module: those `index.html` names (script
 * and module preload) and, transitively, their static imports. Answers their count and bytes.
 */
export function firstScreen(root) {
  const doc = parse(readFileSync(join(root, "index.html"), "utf8"));
  const pending = [];
  for (const el of elements(doc)) {
    const attr = (n) => el.attrs?.find((a) => a.name === n)?.value;
    if (el.tagName === "script" && attr("src")) pending.push(attr("src"));
    if (el.tagName === "link" && attr("rel") === "modulepreload") pending.push(attr("href"));
  }
  const seen = new Set();
  let bytes = 0;
  while (pending.length) {
    const rel = pending.pop().replace(/^\//, "");
    if (seen.has(rel) || !existsSync(join(root, rel))) continue;
    seen.add(rel);
    const text = readFileSync(join(root, rel), "utf8");
    bytes += Buffer.byteLength(text);
    for (const m of text.matchAll(STATIC_IMPORT)) pending.push(join(dirname(rel), m[1]));
  }
  return { scripts: seen.size, bytes };
}

/** Checks the build in `root`; with `sourceRoot`, also that each lazy module there has its chunk. */
export function checkBuild(root, sourceRoot) {
  const problems = [];
  if (sourceRoot) {
    const sourceNames = walk(sourceRoot).map((f) => basename(f).replace(/\.(tsx?|mjs|js)$/, ""));
    const assets = join(root, "assets");
    const assetNames = existsSync(assets) ? walk(assets).map((f) => basename(f)) : [];
    for (const name of missingLazyChunks(sourceNames, assetNames))
      problems.push(`${name}: lazy module without a chunk of its own`);
  }
  let scripts = 0;
  let documents = 0;
  for (const file of walk(root)) {
    const rel = relative(root, file).split(sep).join("/");
    if (rel.endsWith(".html")) {
      documents += 1;
      problems.push(...checkHtml(readFileSync(file, "utf8"), rel));
    } else if (SCRIPT_EXT.test(rel)) {
      scripts += 1;
      problems.push(...checkScriptName(rel));
    }
  }
  if (!problems.length && documents === 0) problems.push("no HTML document in the build");
  return { problems, scripts, documents };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const root = process.argv[2];
  if (!root) {
    console.error("usage: check-build.mjs <web folder>");
    process.exit(2);
  }
  const { problems, scripts, documents } = checkBuild(
    root,
    join(dirname(fileURLToPath(import.meta.url)), "..", "src"),
  );
  if (problems.length) {
    for (const p of problems) console.error(`check-build: ${p}`);
    process.exit(1);
  }
  console.log(`check-build: ${documents} document(s), ${scripts} script(s), no inline script`);
  const first = firstScreen(root);
  console.log(`check-build: first screen ${first.bytes} bytes in ${first.scripts} script(s)`);
}
