// The project files panel in WebKitGTK against the test server's fake host, which keeps a small
// project in memory: editing with the diff and Ctrl+S, the unsaved-changes guard after a failed
// save, rename refused over the dirty file, a failed open, a path clicked in a message, a listing
// answer that arrives after a project change, the PDF viewer, an Ogg player under the host's
// policy, and every object URL released.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/files.test.mjs
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { clickLabelled, waitFor, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { openOtherSession, OTHER_PROJECT, playSession, PROJECT } from "./agentSession.mjs";
import { makeJpxPdf, makePdf } from "./pdfFixture.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");
const MEDIA = join(FRONTEND, "..", "tests", "fixtures", "media");

const ROOT = PROJECT.folderPath;
const OTHER = OTHER_PROJECT;
const OTHER_ROOT = OTHER.folderPath;
const SAVE_FAILED = "Não foi possível salvar: disco cheio.";
const MISSING = "Arquivo não encontrado.";

// The fake project: path → text (string) or bytes (Buffer); folders are implied by paths.
function project() {
  return new Map([
    ["notas.md", "# Notas\n"],
    ["src/app.ts", "const a = 1;\nconst b = 2;\n"],
    ["src/util.ts", "export {};\n"],
    ["lento/atrasado.txt", "nunca\n"],
    ["manual.pdf", makePdf(["Manual do projeto"])],
    ["quadro.pdf", makeJpxPdf()],
    ["tom.ogg", readFileSync(join(MEDIA, "tom.ogg"))],
    ["ruido.ogg", Buffer.from("isto não é áudio")],
    ["sumiu.txt", null],
    ["pacote.zip", Buffer.from("PK\u0005\u0006" + "\0".repeat(18), "latin1")],
  ]);
}

const kindOf = (name) =>
  name.endsWith(".md")
    ? "markdown"
    : name.endsWith(".zip")
      ? "archive"
      : name.endsWith(".pdf")
        ? "pdf"
        : /\.(ts|txt)$/.test(name)
          ? "text"
          : "unknown";

function listing(files, relativePath) {
  const prefix = relativePath ? `${relativePath}/` : "";
  const seen = new Map();
  for (const [path, content] of files) {
    if (!path.startsWith(prefix)) continue;
    const [name, ...rest] = path.slice(prefix.length).split("/");
    const entry = rest.length
      ? { name, relative_path: prefix + name, kind: "directory", size: null, extension: null }
      : {
          name,
          relative_path: path,
          kind: kindOf(name),
          size: content === null ? 0 : Buffer.byteLength(content),
          extension: name.split(".").pop(),
        };
    seen.set(name, entry);
  }
  return { path: relativePath, entries: [...seen.values()], truncated: false };
}

const text = (wd, css) =>
  wd.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);
const texts = (wd, css) =>
  wd.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, css);
const hasRow = (wd, path) =>
  wd.execute(`return !!document.querySelector(arguments[0]);`, `.files-tree__row[title="${path}"]`);
const treeRow = (wd, path) => clickLabelled(wd, `.files-tree__row[title="${path}"]`);
const rowSize = (wd, path) => text(wd, `.files-tree__row[title="${path}"] .files-tree__size`);
const activeTab = (wd) =>
  wd.execute(
    `return document.querySelector('.files-tab--on [role="tab"]')?.firstChild?.textContent ?? null;`,
  );
// Ctrl+S as the editor receives it from the keyboard.
const pressCtrlS = (wd) =>
  wd.execute(
    `document.querySelector(".files-editor__input").dispatchEvent(
       new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true }));`,
  );
const contextMenu = (wd, path) =>
  wd.execute(
    `const el = document.querySelector(arguments[0]);
     const r = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 5 }));
     return true;`,
    `.files-tree__row[title="${path}"]`,
  );

describe("project files panel in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let server;
  let files;
  // The other project has a folder of the same name as the held one.
  const otherFiles = new Map([
    ["leia.txt", "oi\n"],
    ["lento/novo.txt", "novo\n"],
  ]);
  const fake = { failSave: false, held: null };

  before(async () => {
    assert.ok(
      existsSync(join(WEB, "index.html")),
      `no build in ${WEB}: run npm run build in frontend/`,
    );
    wd = await startMiniBrowser({ width: 1600, height: 1000 });
    server = await startTestServer({ webDir: WEB, mode: "desktop" });
    files = project();
    playSession(server, {
      history: [{ role: "assistant", content: [{ type: "text", text: "Veja `notas.md`." }] }],
      commands: {
        list_catalog: { projects: [PROJECT, OTHER], projectCount: 2, sessionCount: 2 },
        get_git_context: null,
        open_project_location: null,
        open_project_file: null,
      },
    });
    server.handle("list_project_files", async ({ root, relativePath = "" }) => {
      if (root === OTHER_ROOT) return listing(otherFiles, relativePath);
      if (relativePath === "lento") await new Promise((r) => (fake.held = r));
      return listing(files, relativePath);
    });
    server.handle("read_project_file", ({ root, relativePath }) => {
      const content = (root === OTHER_ROOT ? otherFiles : files).get(relativePath);
      if (content == null) throw new Error(MISSING);
      const name = relativePath.split("/").pop();
      const kind = kindOf(name);
      const textual = kind === "text" || kind === "markdown";
      return {
        name,
        relative_path: relativePath,
        kind,
        language: name.endsWith(".ts") ? "typescript" : null,
        size: Buffer.byteLength(content),
        text: textual ? content : null,
        content_base64: textual ? null : Buffer.from(content).toString("base64"),
      };
    });
    server.handle("write_project_file", ({ relativePath, text: t }) => {
      if (fake.failSave) throw new Error(SAVE_FAILED);
      files.set(relativePath, t);
      return null;
    });
    server.handle("rename_project_entry", () => null);
    await wd.navigate(server.url + "/");
    // Every object URL the page makes or releases, counted from here on.
    await wd.execute(`
      window.__urls = { made: [], revoked: [] };
      const make = URL.createObjectURL.bind(URL), revoke = URL.revokeObjectURL.bind(URL);
      URL.createObjectURL = (b) => { const u = make(b); window.__urls.made.push(u); return u; };
      URL.revokeObjectURL = (u) => { window.__urls.revoked.push(u); revoke(u); };
      // Listings asked for whose answer the page has not received yet.
      window.__listing = 0;
      const get = window.fetch.bind(window);
      window.fetch = async (...a) => {
        const listing = String(a[0]).endsWith("/list_project_files");
        if (listing) window.__listing++;
        const res = await get(...a);
        if (listing) res.clone().text().then(() => window.__listing--);
        return res;
      };`);
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
    await wd.execute(
      `if (!document.querySelector(".shell__panel")) document.querySelector(".top-bar__panel").click();`,
    );
    await waitFor(
      () => clickLabelled(wd, ".right-panel__view", "Arquivos do projeto"),
      "the files view's switch",
    );
    await waitFor(() => hasRow(wd, "notas.md"), "the project tree");
  });

  after(async () => {
    await wd?.quit();
    await server?.close();
  });

  test("a project path clicked in a message opens its tab instead of the file manager", async () => {
    await waitFor(() => clickLabelled(wd, ".md-path", "notas.md"), "the path in the message");
    await waitFor(async () => (await activeTab(wd)) === "notas.md", "the file's tab");
    await waitFor(() => text(wd, ".files-markdown h1"), "the Markdown preview");
    assert.equal(server.calls.filter((c) => c.command === "open_project_location").length, 0);
  });

  test("edit, diff, Ctrl+S: the buffer is written and the sizes follow", async () => {
    await waitFor(() => treeRow(wd, "src"), "the src folder");
    await waitFor(() => treeRow(wd, "src/app.ts"), "src/app.ts in the tree");
    await waitFor(async () => (await activeTab(wd)) === "app.ts", "the app.ts tab");
    assert.equal(await rowSize(wd, "src/app.ts"), "26 B");
    assert.ok(await clickLabelled(wd, ".files-toolbar button", "Editar"));
    const focusedClass = () => wd.execute(`return document.activeElement?.className ?? null;`);
    await waitFor(
      async () => (await focusedClass()) === "files-editor__input",
      "the editor to take the focus",
    );
    const area = await wd.find(".files-editor__input");
    await wd.type(area, "const c = 3;");
    assert.ok(await clickLabelled(wd, ".files-toolbar button", "Diff"));
    const added = await waitFor(async () => {
      const rows = await texts(wd, ".files-diff__added td:last-child");
      return rows.length ? rows : null;
    }, "the diff");
    assert.deepEqual(added, ["const c = 3;"]);
    assert.equal(await text(wd, ".files-diff h3"), "Alterações não salvas em app.ts");
    assert.ok(await clickLabelled(wd, ".files-toolbar button", "Voltar ao editor"));
    await pressCtrlS(wd);
    await waitFor(async () => (await rowSize(wd, "src/app.ts")) === "38 B", "the new size");
    const write = server.calls.find((c) => c.command === "write_project_file");
    assert.deepEqual(write.args, {
      root: ROOT,
      relativePath: "src/app.ts",
      text: "const a = 1;\nconst b = 2;\nconst c = 3;",
    });
    assert.equal(await wd.execute(`return !!document.querySelector(".files-editor");`), false);
    assert.equal(
      await wd.execute(`return document.activeElement?.textContent ?? null;`),
      "Editar",
      "the focus fell out of the files view when the editor closed",
    );
  });

  test("a failed save keeps the guard open, and a folder holding the dirty file cannot be renamed", async () => {
    assert.ok(await clickLabelled(wd, ".files-toolbar button", "Editar"));
    await wd.type(await wd.find(".files-editor__input"), "// x\n");
    fake.failSave = true;
    assert.ok(await treeRow(wd, "src/util.ts"));
    await waitFor(() => clickLabelled(wd, ".modal button", "Salvar e continuar"), "the guard");
    await waitFor(
      async () => (await texts(wd, ".modal .files__error")).includes(SAVE_FAILED),
      "the save's failure in the guard",
    );
    assert.equal(await text(wd, "#files-guard-title"), "Alterações não salvas");
    assert.equal(await activeTab(wd), "app.ts");
    assert.ok(await clickLabelled(wd, ".modal button", "Cancelar"));

    await contextMenu(wd, "src");
    await waitFor(() => clickLabelled(wd, '[role="menuitem"]', "Renomear"), "the context menu");
    const refusal = await waitFor(() => text(wd, ".modal .modal__error"), "the refusal");
    assert.equal(
      refusal,
      "Salve ou descarte as alterações deste arquivo antes de renomeá-lo ou mover a pasta que o contém.",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".modal .modal__primary").disabled;`),
      true,
    );
    assert.ok(await clickLabelled(wd, ".modal button", "Cancelar"));
    assert.equal(server.calls.filter((c) => c.command === "rename_project_entry").length, 0);
    fake.failSave = false;
    assert.ok(await clickLabelled(wd, ".files-toolbar button", "Cancelar"));
  });

  test("a failed open leaves a tab from which the file's folder opens", async () => {
    assert.ok(await treeRow(wd, "sumiu.txt"));
    await waitFor(async () => (await activeTab(wd)) === "sumiu.txt", "the failed file's tab");
    assert.deepEqual(await texts(wd, ".files__messages .files__error"), [
      `${MISSING} O arquivo continua disponível na aba para abrir sua localização no gerenciador de arquivos.`,
    ]);
    assert.ok(await clickLabelled(wd, ".files-toolbar button", "Abrir pasta do arquivo"));
    await waitFor(
      () => server.calls.some((c) => c.command === "open_project_location"),
      "the file manager call",
    );
    assert.deepEqual(server.calls.find((c) => c.command === "open_project_location").args, {
      root: ROOT,
      relativePath: null,
    });
  });

  test("at font 140% every tab in view shows part of its name, not a lone close button", async () => {
    for (const path of ["notas.md", "src/app.ts", "src/util.ts", "pacote.zip", "tom.ogg"]) {
      await treeRow(wd, path);
      await waitFor(async () => (await activeTab(wd)) === path.split("/").pop(), path);
    }
    await wd.execute(`document.documentElement.style.setProperty("--ui-font-scale", "1.4");`);
    try {
      const cut = await wd.execute(`
        const strip = document.querySelector(".files-tabs").getBoundingClientRect();
        const seen = (r) => Math.max(0, Math.min(r.right, strip.right) - Math.max(r.left, strip.left));
        return [...document.querySelectorAll(".files-tab")]
          .filter((t) => seen(t.getBoundingClientRect()) > 0)
          .filter((t) => seen(t.querySelector("[role=tab]").getBoundingClientRect()) < 24)
          .map((t) => t.querySelector("[role=tab]").title);`);
      assert.deepEqual(cut, []);
    } finally {
      await wd.execute(`document.documentElement.style.removeProperty("--ui-font-scale");`);
    }
  });

  test("a PDF renders on its canvas and the zoom stops at 225%", async () => {
    assert.ok(await treeRow(wd, "manual.pdf"));
    await waitFor(
      async () => (await text(wd, ".files-pdf__bar span")) === "Página 1 / 1",
      "the PDF",
    );
    const inked = () =>
      wd.execute(`
        const c = document.querySelector(".files-pdf canvas");
        if (!c || !c.width) return false;
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] && (d[i] < 128 || d[i + 1] < 128)) return true;
        return false;`);
    await waitFor(inked, "ink on the PDF canvas");
    for (let i = 0; i < 12; i++) {
      const pressed = await wd.execute(
        `const b = [...document.querySelectorAll(".files-pdf__bar button")].find((x) => x.getAttribute("aria-label") === "Aumentar zoom");
         if (b.disabled) return false; b.click(); return true;`,
      );
      if (!pressed) break;
      await waitFor(async () => !(await text(wd, ".files-pdf__status")), "the render");
    }
    assert.equal(await text(wd, ".files-pdf__zoom"), "225%");
    await waitFor(inked, "ink at the largest zoom");
    assert.equal(await text(wd, ".files-pdf__status"), null);
    // Helvetica is drawn with the standard font data from our bundle.
    assert.ok(
      server.served.some((p) => /^\/assets\/pdfjs-[\w-]{8}\/standard_fonts\/.+\.ttf$/.test(p)),
      JSON.stringify(server.served.filter((p) => p.includes("pdfjs"))),
    );

    // An image in JPEG 2000 is decoded by the JavaScript decoder from our bundle.
    assert.ok(await treeRow(wd, "quadro.pdf"));
    await waitFor(
      () =>
        wd.execute(`
          const c = document.querySelector(".files-pdf canvas");
          if (!c || !c.width) return false;
          const d = c.getContext("2d").getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data;
          return d[0] > 180 && d[1] < 80 && d[2] < 80;`),
      "the red square",
    );
    assert.ok(server.served.some((p) => p.endsWith("/wasm/openjpeg_nowasm_fallback.js")));
    assert.deepEqual(await wd.execute(`return window.__cspViolations;`), []);
  });

  test("an archive offers a download of its bytes, and an Ogg file plays under the host's policy", async () => {
    assert.ok(await treeRow(wd, "pacote.zip"));
    const links = await waitFor(async () => {
      const found = await wd.execute(
        `return [...document.querySelectorAll(".files-card__actions a")].map((a) => [a.textContent, a.getAttribute("download"), a.href.slice(0, 5)]);`,
      );
      return found.length ? found : null;
    }, "the status card");
    // The desktop window refuses blob: windows: only the download is offered.
    assert.deepEqual(links, [["Baixar cópia", "pacote.zip", "blob:"]]);

    assert.ok(await treeRow(wd, "tom.ogg"));
    await waitFor(
      () =>
        wd.execute(
          `const a = document.querySelector("audio.files-media");
           return !!a && a.readyState >= 1 && a.duration > 0 && a.src.startsWith("blob:");`,
        ),
      "the audio's metadata",
    );
    // A file the engine cannot decode says so.
    assert.ok(await treeRow(wd, "ruido.ogg"));
    await waitFor(
      async () =>
        (await text(wd, ".files-card")) === "Seu navegador não consegue reproduzir ruido.ogg.",
      "the player's fallback text",
    );
    assert.deepEqual(await wd.execute(`return window.__cspViolations;`), []);
  });

  test("a listing delayed past a project change is dropped; every object URL is released", async () => {
    assert.ok(await treeRow(wd, "lento"));
    await waitFor(() => fake.held, "the held listing");
    // Every tab closed, then the project changes while the listing is still out.
    while (await clickLabelled(wd, ".files-tab__close")) {
      await new Promise((r) => setTimeout(r, 50));
    }
    await openOtherSession(wd);
    await waitFor(() => hasRow(wd, "leia.txt"), "the other project's tree");
    fake.held();
    await waitFor(
      async () => (await wd.execute(`return window.__listing;`)) === 0,
      "the late listing to reach the page",
    );
    // The other project's folder of the same name is listed for itself, not filled by the late answer.
    assert.ok(await treeRow(wd, "lento"));
    await waitFor(() => hasRow(wd, "lento/novo.txt"), "the other project's folder");
    const rows = await wd.execute(
      `return [...document.querySelectorAll(".files-tree__row")].map((r) => r.title);`,
    );
    assert.deepEqual(rows.sort(), ["leia.txt", "lento", "lento/novo.txt"]);
    const urls = await wd.execute(`return window.__urls;`);
    assert.ok(urls.made.length >= 2, JSON.stringify(urls));
    assert.deepEqual(
      urls.made.filter((u) => !urls.revoked.includes(u)),
      [],
      "every object URL made was revoked",
    );
  });
});
