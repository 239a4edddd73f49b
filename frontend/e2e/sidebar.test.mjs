// The project and session sidebar in WebKitGTK against the test server's fake
// host: the first start with an empty catalogue, archiving the session that
// is open while its agent runs, and backup and restore from "Configurações".
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/sidebar.test.mjs
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { waitFor, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");

const SUMMARY = { imported: 0, matched: 0, skipped: 0, malformed: 0 };
const session = {
  id: "s1",
  projectId: "p1",
  title: "Nova sessão",
  ruvoOrigin: "roruvo",
  createdAt: 1,
  updatedAt: 1,
  lastOpenedAt: 1,
  messageCount: 0,
  archivedAt: null,
};
const project = (sessions) => ({
  id: "p1",
  name: "Ambiente local",
  folderPath: "/tmp/velmo-ambiente",
  folderAvailable: true,
  createdAt: 1,
  updatedAt: 1,
  lastOpenedAt: 1,
  archivedAt: null,
  sessions,
});
const listing = (projects) => ({
  projects,
  projectCount: projects.length,
  sessionCount: projects.reduce((n, p) => n + p.sessions.length, 0),
});

// Clicks the first element matching `css` whose text or label is `label`.
const click = (wd, css, label) =>
  wd.execute(
    `const [css, label] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => label == null || e.textContent === label || e.getAttribute("aria-label") === label);
     if (!el) return false; el.click(); return true;`,
    css,
    label,
  );
const counts = (wd) =>
  wd.execute(`return document.querySelector(".sidebar__counts")?.textContent ?? null;`);

describe("sidebar in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  const servers = [];

  before(async () => {
    assert.ok(
      existsSync(join(WEB, "index.html")),
      `no build in ${WEB}: run npm run build in frontend/`,
    );
    wd = await startMiniBrowser();
  });

  after(async () => {
    await wd?.quit();
    for (const s of servers) await s.close();
  });

  async function open(setup) {
    const server = await startTestServer({ webDir: WEB, mode: "desktop" });
    servers.push(server);
    setup(server);
    await wd.execute(`localStorage.clear();`).catch(() => {});
    await wd.navigate(server.url + "/");
    await wd.execute(`localStorage.clear();`);
    return server;
  }

  test("an empty catalogue asks for the default project once, then shows it", async () => {
    let created = false;
    let removed = false;
    const server = await open((s) => {
      // No agent found: the session view does not connect by itself.
      s.handle("probe_ruvo", () => ({
        available: false,
        binary: null,
        version: null,
        currentDir: "/",
        error: null,
      }));
      s.handle("sync_all_ruvo_sessions", () => SUMMARY);
      s.handle("ensure_default_project", () => {
        created = true;
        return "/tmp/velmo-ambiente";
      });
      s.handle("list_catalog", () => listing(created && !removed ? [project([session])] : []));
    });
    await waitFor(
      async () => (await counts(wd)) === "1 projeto · 1 sessão",
      "the default project in the listing",
    );
    const first = server.calls.find((c) => c.command === "list_catalog");
    assert.deepEqual(first.args, {
      request: {
        query: "",
        scope: "all",
        projectSort: "created_desc",
        sessionSort: "updated_desc",
        includeArchived: false,
        dateRange: "all",
        dateField: "session_updated",
      },
    });
    await waitFor(
      () => server.calls.some((c) => c.command === "sync_all_ruvo_sessions"),
      "the first synchronisation",
    );

    // Every project gone: a later empty listing, asked for from the status bar, does not ask again.
    removed = true;
    assert.ok(await click(wd, ".status-bar button", "Atualizar biblioteca"));
    await waitFor(async () => (await counts(wd)) === "0 projetos · 0 sessões", "the empty listing");
    // The projects section starts closed on a first run.
    assert.ok(await click(wd, ".section-head", "Projetos0"));
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".row-empty strong")?.textContent === "Nenhum projeto";`,
        ),
      "the empty text",
    );
    assert.equal(server.calls.filter((c) => c.command === "ensure_default_project").length, 1);
  });

  test("archiving the open session stops its agent before the catalogue archives it", async () => {
    const generation = 7;
    const server = await open((s) => {
      const frame = (f) => s.emit("ruvo://frame", { ...f, runtimeGeneration: generation });
      const respond = (f, data) =>
        frame({ type: "response", id: f.id, command: f.type, success: true, data });
      let archived = false;
      s.handle("probe_ruvo", () => ({
        available: true,
        binary: "/usr/bin/ruvo",
        version: "ruvo/9.9.9",
        currentDir: "/tmp",
        error: null,
      }));
      s.handle("sync_all_ruvo_sessions", () => SUMMARY);
      s.handle("list_catalog", () =>
        listing([
          project([{ ...session, archivedAt: archived ? 5 : null }].filter((x) => !x.archivedAt)),
        ]),
      );
      s.handle("load_session_messages", () => []);
      s.handle("mark_session_opened", () => null);
      s.handle("save_session_messages", () => null);
      s.handle("save_session_runtime", () => null);
      s.handle("stop_ruvo_session", () => null);
      s.handle("set_session_archived", ({ sessionId }) => {
        archived = true;
        return { ...session, id: sessionId, archivedAt: 5 };
      });
      s.handle("start_ruvo_session", () => {
        setTimeout(() => {
          s.emit("ruvo://status", {
            status: "ready",
            message: null,
            runtimeGeneration: generation,
          });
          frame({ type: "ready" });
        }, 50);
        return generation;
      });
      s.handle("write_ruvo_frame", ({ frame: f }) => {
        setTimeout(() => {
          if (f.type === "get_state")
            respond(f, { sessionId: "agent-1", sessionFile: "/tmp/a.jsonl", isStreaming: false });
          else if (f.type === "get_messages") respond(f, { messages: [] });
          else if (f.type === "get_branch_messages") respond(f, { messages: [] });
          else if (f.type === "get_subagents") respond(f, { subagents: [] });
          else if (f.type === "set_subagent_subscription") respond(f, { level: "progress" });
        }, 5);
        return null;
      });
    });
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
    // The recent sessions section starts closed on a first run.
    await waitFor(
      () => click(wd, ".section-head", "Sessões recentes1"),
      "the recent sessions section",
    );
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".session-row.is-active");`),
      "the active session's row",
    );
    // The expanded project shows the same session under "Projetos" too; the recent row names its project.
    const metas = await wd.execute(
      `return [...document.querySelectorAll(".session-row.is-active .session-row__meta")].map((m) => m.textContent);`,
    );
    assert.ok(
      metas.some((m) => /^Atual · Ambiente local · Velmo · /.test(m)),
      metas.join(" | "),
    );
    assert.ok(await click(wd, ".session-row.is-active .icon-button"));
    await waitFor(() => click(wd, '[role="menuitem"]', "Arquivar sessão"), "the session menu");
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".modal__title")?.textContent === "Arquivar sessão?";`,
        ),
      "the confirmation",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".modal__eyebrow").textContent;`),
      "VELMO",
    );
    assert.ok(await click(wd, ".modal__primary", "Arquivar sessão"));
    await waitFor(
      () => server.calls.some((c) => c.command === "set_session_archived"),
      "the archive command",
    );
    const order = server.calls
      .map((c) => c.command)
      .filter((c) => c === "stop_ruvo_session" || c === "set_session_archived");
    assert.deepEqual(order, ["stop_ruvo_session", "set_session_archived"]);
    assert.deepEqual(server.calls.find((c) => c.command === "stop_ruvo_session").args, {
      runtimeGeneration: generation,
    });
    assert.deepEqual(server.calls.find((c) => c.command === "set_session_archived").args, {
      sessionId: "s1",
      archived: true,
    });
    await waitFor(
      async () => (await counts(wd)) === "1 projeto · 0 sessões",
      "the listing without the archived session",
    );
  });

  test("backup and restore go through the native dialogs; a restore cancelled at the confirmation sends nothing", async () => {
    let restored = false;
    const server = await open((s) => {
      s.handle("probe_ruvo", () => ({
        available: false,
        binary: null,
        version: null,
        currentDir: "/",
        error: null,
      }));
      s.handle("sync_all_ruvo_sessions", () => SUMMARY);
      s.handle("list_catalog", () => listing(restored ? [project([session])] : [project([])]));
      s.handle("plugin:dialog|save", () => "/home/u/catalogo.json");
      s.handle("plugin:dialog|open", () => "/home/u/catalogo.json");
      s.handle("backup_catalog", ({ destination }) => destination);
      s.handle("restore_catalog", () => {
        restored = true;
        return "/data/catalog.db.pre-restore";
      });
    });
    await waitFor(async () => (await counts(wd)) === "1 projeto · 0 sessões", "the listing");
    const feedbackText = () =>
      wd.execute(`return document.querySelector(".feedback-strip")?.textContent ?? "";`);

    const fromSettings = async (label) => {
      assert.ok(await click(wd, ".sidebar__settings", "Configurações"));
      await waitFor(() => click(wd, ".settings-hub__tab", "Conexão e dados"), "the settings hub");
      await waitFor(
        () => click(wd, ".settings__backup button", label),
        `"${label}" in the settings hub`,
      );
    };
    await fromSettings("Exportar backup");
    await waitFor(
      async () => (await feedbackText()).includes("Backup salvo em /home/u/catalogo.json."),
      "the backup notice",
    );
    assert.deepEqual(server.calls.find((c) => c.command === "plugin:dialog|save").args, {
      options: {
        title: "Salvar backup do catálogo",
        defaultPath: "velmo-backup.json",
        filters: [{ name: "Backup Velmo", extensions: ["json"] }],
      },
    });
    assert.deepEqual(server.calls.find((c) => c.command === "backup_catalog").args, {
      destination: "/home/u/catalogo.json",
    });

    const confirmation = () =>
      wd.execute(
        `return document.querySelector(".modal__title")?.textContent === "Substituir catálogo atual?";`,
      );
    await fromSettings("Restaurar backup");
    await waitFor(confirmation, "the restore confirmation");
    assert.ok(await click(wd, ".modal button", "Cancelar"));
    await waitFor(async () => !(await confirmation()), "the confirmation to close");
    assert.equal(
      server.calls.some((c) => c.command === "restore_catalog"),
      false,
    );

    await fromSettings("Restaurar backup");
    await waitFor(confirmation, "the restore confirmation again");
    assert.deepEqual(server.calls.filter((c) => c.command === "plugin:dialog|open").at(-1).args, {
      options: {
        multiple: false,
        title: "Restaurar backup do catálogo",
        directory: false,
        filters: [{ name: "Backup Velmo", extensions: ["json"] }],
      },
    });
    assert.ok(await click(wd, ".modal__primary", "Restaurar catálogo"));
    await waitFor(
      async () =>
        (await feedbackText()).includes(
          "Catálogo restaurado. A cópia anterior ficou em /data/catalog.db.pre-restore.",
        ),
      "the restore notice",
    );
    assert.deepEqual(server.calls.find((c) => c.command === "restore_catalog").args, {
      source: "/home/u/catalogo.json",
    });
    await waitFor(
      async () => (await counts(wd)) === "1 projeto · 1 sessão",
      "the restored listing",
    );
  });

  test("twenty thousand sessions scroll drawing only the rows in view", async () => {
    const many = Array.from({ length: 20_000 }, (_, i) => ({
      ...session,
      id: `s${i}`,
      title: `Sessão ${i}`,
      updatedAt: 1_700_000_000_000 - i * 60_000,
    }));
    await open((s) => {
      s.handle("probe_ruvo", () => ({
        available: false,
        binary: null,
        version: null,
        currentDir: "/",
        error: null,
      }));
      s.handle("sync_all_ruvo_sessions", () => SUMMARY);
      s.handle("list_catalog", () => listing([project(many)]));
    });
    await waitFor(
      async () => (await counts(wd)) === "1 projeto · 20000 sessões",
      "the long listing",
    );
    assert.ok(await click(wd, ".section-head", "Sessões recentes20000"));
    await waitFor(
      () => click(wd, ".row-more", "Ver todas as 20000 sessões"),
      "the show-all button",
    );
    const result = await wd.executeAsync(
      `const done = arguments[0];
       const list = document.querySelector(".sidebar__list");
       const deltas = []; let most = 0; let last = performance.now(); let n = 0;
       const step = (t) => {
         deltas.push(t - last); last = t;
         list.scrollTop += 600;
         most = Math.max(most, list.querySelectorAll(".vrow").length);
         if (++n < 300) requestAnimationFrame(step);
         else done({ deltas: deltas.slice(1), most, height: list.scrollHeight, client: list.clientHeight });
       };
       requestAnimationFrame(step);`,
    );
    const sorted = [...result.deltas].sort((a, b) => a - b);
    console.log(
      `scroll over 20,000 sessions: ${result.deltas.length} frames, median ${sorted[sorted.length >> 1].toFixed(1)} ms, ` +
        `p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, frames over 33 ms: ${result.deltas.filter((d) => d > 1000 / 30).length}, ` +
        `rows drawn at most: ${result.most}`,
    );
    assert.ok(result.height > 20_000 * 40, `the list is as tall as its rows (${result.height})`);
    assert.ok(result.client < 2000, `the list is bounded by the window (${result.client})`);
    assert.ok(result.most < 120, `only the rows in view are drawn (${result.most})`);
  });
});
