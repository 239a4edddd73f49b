// Project files in the real velmo window with the conversational stand-in agent and a private
// session bus holding a stand-in file manager. The default project's folder is a git worktree
// holding text files, a folder, a PDF, an MP4, an archive and a link pointing outside: the files
// panel lists it, saves with Ctrl+S, renames and deletes on disk, plays the MP4, refuses the
// link, and downloads a copy through the native save dialog; the top bar's git block follows
// the worktree; a project path in a message opens in the panel; the composer's "@" index lists
// the project's files. Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the
// executable and VELMO_FILEMANAGER_RECORDER the stand-in (tests/files/filemanager_recorder.cpp).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { makePdf } from "../../frontend/e2e/pdfFixture.mjs";
import { chatAgentEnv, clickLabelled, makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const RECORDER = process.env.VELMO_FILEMANAGER_RECORDER;
const MEDIA = new URL("../fixtures/media/", import.meta.url).pathname;
const ENTER = "\uE007";
const ZIP = Buffer.from("PK\u0005\u0006" + "\0".repeat(18), "latin1");

const conversationStatus = (wd) =>
  wd
    .execute(
      `const c = document.querySelector(".conversation"); return c ? c.dataset.status : null;`,
    )
    .catch(() => null);
const recorded = (file) =>
  existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
const text = (wd, css) =>
  wd.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);
const rows = (wd) =>
  wd.execute(`return [...document.querySelectorAll(".files-tree__row")].map((r) => r.title);`);
const treeRow = (wd, path) => clickLabelled(wd, `.files-tree__row[title="${path}"]`);
const activeTab = (wd) =>
  wd.execute(
    `return document.querySelector('.files-tab--on [role="tab"]')?.firstChild?.textContent ?? null;`,
  );
const gitBlock = (wd) =>
  wd.execute(
    `const b = document.querySelector(".top-bar__git"); return b ? [...b.children].map((e) => e.textContent).filter(Boolean) : null;`,
  );
// The window regaining focus, which asks for the git context again.
const focusWindow = (wd) => wd.execute(`window.dispatchEvent(new Event("focus"));`);
const contextMenu = (wd, path) =>
  wd.execute(
    `const el = document.querySelector(arguments[0]); const r = el.getBoundingClientRect();
     el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 5 }));`,
    `.files-tree__row[title="${path}"]`,
  );
const openDialog = (wd) =>
  waitFor(async () => (await wd.invoke("plugin:velmo-test|dialog", {})).value, "the save dialog");

describe("project files in the real window", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;
  let bus;
  let fileManager;
  let calls;
  let workspace;
  const git = (...args) => execFileSync("git", args, { cwd: workspace, encoding: "utf8" });

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    assert.ok(
      RECORDER && existsSync(RECORDER),
      "VELMO_FILEMANAGER_RECORDER must name the stand-in",
    );
    sandbox = makeSandbox("velmo-e2e-files-");
    calls = join(sandbox.root, "file-manager-calls");
    bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let address = "";
    bus.stdout.on("data", (d) => (address += d));
    await waitFor(() => address.includes("\n"), "the private session bus");
    const busEnv = { DBUS_SESSION_BUS_ADDRESS: address.trim() };
    fileManager = spawn(RECORDER, [calls], { stdio: "ignore", env: { ...process.env, ...busEnv } });
    await waitFor(() => existsSync(`${calls}.ready`), "the stand-in file manager");

    // The default project's folder, made ahead of the app: a worktree of a repository whose one
    // commit holds the project's files.
    const repo = join(sandbox.root, "repo");
    mkdirSync(join(repo, "src"), { recursive: true });
    mkdirSync(join(repo, "velho"), { recursive: true });
    writeFileSync(join(repo, "notas.md"), "# Notas\n");
    writeFileSync(join(repo, "src", "app.ts"), "const a = 1;\n");
    writeFileSync(join(repo, "velho", "antigo.txt"), "antigo\n");
    writeFileSync(join(repo, "manual.pdf"), makePdf(["Manual do projeto"]));
    writeFileSync(join(repo, "pacote.zip"), ZIP);
    copyFileSync(join(MEDIA, "clipe.mp4"), join(repo, "clipe.mp4"));
    writeFileSync(join(sandbox.root, "segredo.txt"), "fora do projeto\n");
    symlinkSync(join(sandbox.root, "segredo.txt"), join(repo, "fora.txt"));
    const inRepo = (...args) => execFileSync("git", args, { cwd: repo, encoding: "utf8" });
    inRepo("init", "-q", "-b", "principal");
    inRepo("config", "user.name", "Teste");
    inRepo("config", "user.email", "teste@example.com");
    inRepo("add", "-A");
    inRepo("commit", "-q", "-m", "início");
    workspace = join(sandbox.data, "Workspace");
    mkdirSync(sandbox.data, { recursive: true });
    inRepo("worktree", "add", "-q", "-b", "trabalho", workspace);

    wd = await WebDriver.start({ binary: BINARY, env: { ...chatAgentEnv(sandbox), ...busEnv } });
    // Wide enough that the top bar keeps the git block's labels beside the open files view
    // (narrower, the bar's room rule shows the block as icons first).
    await wd.setWindowRect({ width: 2400, height: 1000 });
    await wd.waitForApp();
    await waitFor(
      async () => (await conversationStatus(wd)) === "pronto",
      "the session to be ready",
    );
  });

  after(async () => {
    if (wd) await wd.quit();
    fileManager?.kill();
    bus?.kill();
    if (sandbox) sandbox.cleanup();
  });

  test("a project path in a message opens its tab in the files panel", async () => {
    await wd.type(await wd.find(".composer__input"), "Veja `notas.md`" + ENTER);
    await waitFor(
      () =>
        wd.execute(
          `return [...document.querySelectorAll(".md-path")].some((b) => b.textContent === "notas.md");`,
        ),
      "the path button",
    );
    await wd.execute(
      `[...document.querySelectorAll(".md-path")].find((b) => b.textContent === "notas.md").click();`,
    );
    await waitFor(async () => (await activeTab(wd)) === "notas.md", "the file's tab");
    assert.equal(
      await waitFor(() => text(wd, ".files-markdown h1"), "the Markdown preview"),
      "Notas",
    );
    assert.deepEqual(recorded(calls), []);
  });

  test("the tree lists the project and the git block shows the worktree's branch", async () => {
    const listed = await rows(wd);
    for (const name of [
      "src",
      "velho",
      "notas.md",
      "manual.pdf",
      "clipe.mp4",
      "pacote.zip",
      "fora.txt",
    ])
      assert.ok(listed.includes(name), `${name} in ${JSON.stringify(listed)}`);
    assert.deepEqual(await waitFor(() => gitBlock(wd), "the git block"), [
      "trabalho",
      "worktree",
      "limpo",
    ]);
    assert.equal(
      await wd.execute(`return document.querySelector(".top-bar__git").title;`),
      `${workspace} · worktree`,
    );
  });

  test("an edit saved with Ctrl+S is on disk, and the git block counts and clears the changes", async () => {
    assert.ok(await treeRow(wd, "src"));
    await waitFor(() => treeRow(wd, "src/app.ts"), "src/app.ts in the tree");
    await waitFor(async () => (await activeTab(wd)) === "app.ts", "the app.ts tab");
    assert.ok(await clickLabelled(wd, ".files-toolbar button", "Editar"));
    await wd.type(await wd.find(".files-editor__input"), "const b = 2;");
    await wd.execute(
      `document.querySelector(".files-editor__input").dispatchEvent(
         new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true, cancelable: true }));`,
    );
    await waitFor(
      () => readFileSync(join(workspace, "src", "app.ts"), "utf8") === "const a = 1;\nconst b = 2;",
      "the saved file on disk",
    );
    await waitFor(
      async () =>
        (await text(wd, '.files-tree__row[title="src/app.ts"] .files-tree__size')) === "25 B",
      "the new size",
    );

    writeFileSync(join(workspace, "notas.md"), "# Notas\n\nmais\n");
    // A focus within 1.5 s of the last poll is skipped, and the poll it starts takes its time:
    // focus again every 1.6 s until the change shows, however slow the machine.
    const refocusUntil = (seen, what) =>
      waitFor(
        async () => (await gitBlock(wd))?.includes(seen) || void (await focusWindow(wd)),
        what,
        undefined,
        1600,
      );
    await refocusUntil("2 alterados", "two changed files");
    git("commit", "-q", "-am", "edição");
    await refocusUntil("limpo", "the clean worktree");
  });

  test("rename and delete act on disk", async () => {
    await contextMenu(wd, "notas.md");
    await waitFor(() => clickLabelled(wd, '[role="menuitem"]', "Renomear"), "the context menu");
    const input = await waitFor(
      () => wd.find(".modal input").catch(() => null),
      "the rename dialog",
    );
    await wd.execute(`const i = document.querySelector(".modal input"); i.select();`);
    await wd.type(input, "leia.md");
    assert.ok(await clickLabelled(wd, ".modal .modal__primary", "Renomear"));
    await waitFor(() => existsSync(join(workspace, "leia.md")), "the renamed file");
    assert.equal(existsSync(join(workspace, "notas.md")), false);
    await waitFor(async () => (await rows(wd)).includes("leia.md"), "the renamed row");
    // The renamed file's tab was closed.
    const tabs = await wd.execute(
      `return [...document.querySelectorAll('.files-tab [role="tab"]')].map((t) => t.textContent);`,
    );
    assert.ok(!tabs.includes("notas.md"), JSON.stringify(tabs));

    await contextMenu(wd, "velho");
    await waitFor(() => clickLabelled(wd, '[role="menuitem"]', "Excluir"), "the context menu");
    const warning = await waitFor(() => text(wd, ".modal p"), "the delete dialog");
    assert.equal(
      warning,
      "A pasta “velho” e todo o conteúdo serão removidos do disco. Essa ação não pode ser desfeita.",
    );
    assert.ok(await clickLabelled(wd, ".modal .modal__primary", "Excluir arquivo"));
    await waitFor(() => !existsSync(join(workspace, "velho")), "the deleted folder");
    await waitFor(async () => !(await rows(wd)).includes("velho"), "the row gone");
  });

  test("the PDF draws, the MP4 reaches its metadata, and the link pointing outside does not open", async () => {
    assert.ok(await treeRow(wd, "manual.pdf"));
    await waitFor(
      () =>
        wd.execute(`
          const c = document.querySelector(".files-pdf canvas");
          if (!c || !c.width || document.querySelector(".files-pdf__status")) return false;
          const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
          for (let i = 0; i < d.length; i += 4) if (d[i + 3] && d[i] < 128) return true;
          return false;`),
      "ink on the PDF canvas",
    );
    assert.ok(await treeRow(wd, "clipe.mp4"));
    await waitFor(
      () =>
        wd.execute(
          `const v = document.querySelector("video.files-media"); return !!v && v.readyState >= 1 && v.duration > 0;`,
        ),
      "the video's metadata",
    );
    assert.ok(await treeRow(wd, "fora.txt"));
    await waitFor(async () => (await activeTab(wd)) === "fora.txt", "the link's tab");
    const error = await waitFor(() => text(wd, ".files__messages .files__error"), "the refusal");
    assert.ok(error.startsWith("O caminho solicitado está fora do projeto."), error);
    assert.equal(
      await wd.execute(
        `return !!document.querySelector(".files-preview pre, .files-preview code");`,
      ),
      false,
    );
  });

  test("Baixar cópia goes through the save dialog: a cancel writes nothing, a chosen path gets the bytes", async () => {
    const target = join(sandbox.root, "copia.zip");
    assert.ok(await treeRow(wd, "pacote.zip"));
    await waitFor(
      () => clickLabelled(wd, ".files-card__actions a", "Baixar cópia"),
      "the status card",
    );
    assert.equal((await openDialog(wd)).action, "save");
    await wd.invoke("plugin:velmo-test|answer_dialog", {});
    await waitFor(
      async () => (await wd.invoke("plugin:velmo-test|dialog", {})).value === null,
      "the dialog to close",
    );
    assert.equal(existsSync(target), false);

    assert.ok(await clickLabelled(wd, ".files-card__actions a", "Baixar cópia"));
    assert.equal((await openDialog(wd)).currentName, "pacote.zip");
    await wd.invoke("plugin:velmo-test|answer_dialog", { paths: [target] });
    await waitFor(
      () => existsSync(target) && readFileSync(target).equals(ZIP),
      "the downloaded copy",
    );
  });

  test("the project folder itself is shown as a folder", async () => {
    const shown = await wd.invoke("open_project_location", { root: workspace });
    assert.equal(shown.ok, true, shown.message);
    await waitFor(() => recorded(calls).length > 0, "the file manager call");
    assert.equal(recorded(calls).at(-1), `ShowFolders file://${workspace}`);
  });

  test("the composer's @ index offers the project's files", async () => {
    const input = await wd.find(".composer__input");
    await wd.type(input, "@le");
    const offered = await waitFor(async () => {
      const labels = await wd.execute(
        `return [...document.querySelectorAll(".composer__option-label")].map((e) => e.textContent);`,
      );
      return labels.length ? labels : null;
    }, "the mention menu");
    assert.ok(offered.includes("leia.md"), JSON.stringify(offered));
  });
});
