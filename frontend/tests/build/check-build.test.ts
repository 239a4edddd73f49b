import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import {
  checkBuild,
  checkHtml,
  checkScriptName,
  missingLazyChunks,
} from "../../scripts/check-build.mjs";

const DOC = (head: string, body = "") =>
  `<!doctype html><html lang="pt-BR"><head>${head}</head><body><div id="root"></div>${body}</body></html>`;

describe("entry document gate", () => {
  it.each([
    [
      "external module script",
      DOC('<script type="module" src="/assets/index-Bd8IYhBx.js"></script>'),
      0,
    ],
    ["inline script", DOC("<script>alert(1)</script>"), 1],
    ["inline module script", DOC('<script type="module">import "/x.js"</script>'), 1],
    ["src plus body", DOC('<script src="/assets/a-12345678.js">x()</script>'), 1],
    ["script in body", DOC("", "<script>1</script>"), 1],
    ["inline handler", DOC("", '<img src="x.png" onerror="x()">'), 1],
    ["javascript: address", DOC("", '<a href="javascript:x()">a</a>'), 1],
    ["script inside template", DOC("", "<template><script>1</script></template>"), 1],
  ])("%s", (_label, html, count) => {
    expect(checkHtml(html, "index.html")).toHaveLength(count);
  });
});

describe("script names", () => {
  it.each([
    ["assets/index-Bd8IYhBx.js", true],
    ["assets/pdf.worker.min-AbC_d-12.mjs", true],
    ["assets/index.js", false],
    ["assets/index-1234567.js", false],
    ["mobile/app.js", true],
    ["app.js", false],
    ["assets/sub/index-Bd8IYhBx.js", false],
    ["assets/pdfjs-Ab3_x-9Z/wasm/openjpeg_nowasm_fallback.js", true],
    ["assets/pdfjs/wasm/openjpeg_nowasm_fallback.js", false],
    ["assets/pdfjs-short/wasm/openjpeg_nowasm_fallback.js", false],
  ])("%s accepted: %s", (rel, ok) => {
    expect(checkScriptName(rel).length === 0).toBe(ok);
  });
});

describe("whole build folder", () => {
  let dir = "";
  afterEach(() => dir && rmSync(dir, { recursive: true, force: true }));

  it("passes a clean build and fails on an unhashed script or inline script", () => {
    dir = mkdtempSync(join(tmpdir(), "velmo-web-"));
    mkdirSync(join(dir, "assets"));
    writeFileSync(
      join(dir, "index.html"),
      DOC('<script type="module" src="/assets/index-Bd8IYhBx.js"></script>'),
    );
    writeFileSync(join(dir, "assets", "index-Bd8IYhBx.js"), "export {};\n");
    expect(checkBuild(dir)).toMatchObject({ problems: [], scripts: 1, documents: 1 });

    writeFileSync(join(dir, "assets", "chunk.js"), "export {};\n");
    mkdirSync(join(dir, "mobile"));
    writeFileSync(join(dir, "mobile", "index.html"), DOC("<script>1</script>"));
    const { problems } = checkBuild(dir);
    expect(problems).toHaveLength(2);
    expect(problems.join("\n")).toMatch(/chunk\.js/);
    expect(problems.join("\n")).toMatch(/mobile\/index\.html: inline script/);
  });

  it("fails an empty folder", () => {
    dir = mkdtempSync(join(tmpdir(), "velmo-web-"));
    expect(checkBuild(dir).problems).toEqual(["no HTML document in the build"]);
  });
});

describe("lazy chunks", () => {
  it("asks a chunk of its own only of the lazy modules that exist in the sources", () => {
    const sources = ["App", "AppearanceDialog", "CustomAgentAvatar", "codeHighlight", "app"];
    const assets = [
      "index-Bd8IYhBx.js",
      "AppearanceDialog-CU5Sq4uM.js",
      "codeHighlight-BEcuTwl9.js",
      "app-DE_pO766.js",
      "CustomAgentAvatar-gCobMDa0.css",
    ];
    expect(missingLazyChunks(sources, assets)).toEqual(["CustomAgentAvatar"]);
    expect(missingLazyChunks(["Sidebar"], [])).toEqual([]);
  });
});
