// The sidebar in the real velmo window with the conversational stand-in agent and a private
// data folder, driven through WebKitWebDriver: a folder picked in the native dialog becomes a
// project whose session connects and answers; a backup restored later brings the catalogue
// back; twenty thousand sessions scroll while drawing only the rows in view. Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the
// executable, VELMO_SQLITE3 the sqlite3 shell (default: the one on the PATH).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const SQLITE3 = process.env.VELMO_SQLITE3 || "sqlite3";
const ENTER = "\uE007";

const status = (wd) =>
  wd
    .execute(`return document.querySelector(".conversation")?.dataset.status ?? null;`)
    .catch(() => null);
const shownMessages = (wd) =>
  wd.execute(
    `return [...document.querySelectorAll(".message")].map((e) => [e.dataset.role, e.textContent]);`,
  );
const click = (wd, css, label) =>
  wd.execute(
    `const [css, label] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => label == null || e.textContent === label || e.getAttribute("aria-label") === label);
     if (!el) return false; el.click(); return true;`,
    css,
    label,
  );
const openDialog = (wd) =>
  waitFor(async () => (await wd.invoke("plugin:velmo-test|dialog", {})).value, "the native dialog");
const projects = async (wd) => {
  const r = await wd.invoke("list_catalog", { request: {} });
  assert.equal(r.ok, true, r.message);
  return r.value.projects;
};

describe("sidebar in the real window", { timeout: 1_700_000 }, () => {
  let wd;
  let sandbox;
  let env;

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-sidebar-");
    env = chatAgentEnv(sandbox);
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  test("a folder added as a project opens its session, which connects and answers", async () => {
    await waitFor(async () => (await status(wd)) === "pronto", "the default session to be ready");
    const folder = join(sandbox.root, "meu-app");
    mkdirSync(folder);
    assert.ok(await click(wd, "button", "Adicionar pasta como projeto"));
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".modal__title")?.textContent === "Adicionar pasta";`,
        ),
      "the project dialog",
    );
    assert.ok(await click(wd, ".modal button", "Escolher"));
    const picker = await openDialog(wd);
    assert.deepEqual([picker.action, picker.title], ["folder", "Escolha a pasta do projeto"]);
    await wd.invoke("plugin:velmo-test|answer_dialog", { paths: [folder] });
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".modal__input").value === arguments[0];`,
          folder,
        ),
      "the picked folder",
    );
    // The field, the check box and the buttons each keep a gap from the part above them.
    const flush = await wd.execute(
      `const parts = [...document.querySelector(".modal form").children].map((e) => e.getBoundingClientRect());
       return parts.slice(1).some((r, i) => r.top < parts[i].bottom + 4);`,
    );
    assert.equal(flush, false, "a part of the dialog's form touches the one above it");
    assert.ok(await click(wd, ".modal__primary", "Adicionar projeto"));

    const added = await waitFor(
      async () => (await projects(wd)).find((p) => p.folderPath === folder) ?? null,
      "the new project",
    );
    assert.equal(added.name, "meu-app");
    assert.equal(added.sessions.length, 1);
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".sidebar__footer strong")?.textContent === "meu-app";`,
        ),
      "the new project to be active",
    );
    // The previous session stays "pronto" until the new one starts opening. The catalogue
    // learns the new session's agent file only once the page holds that session's runtime, so
    // any "pronto" seen after it is the new session's.
    await waitFor(
      async () => (await projects(wd)).find((p) => p.id === added.id)?.sessions[0]?.ruvoSessionFile,
      "the new session's runtime",
    );
    await waitFor(async () => (await status(wd)) === "pronto", "the new session to connect");
    await wd.type(await wd.find(".composer__input"), "olá projeto" + ENTER);
    const expected = [
      ["user", "olá projeto"],
      ["assistant", "Eco: olá projeto"],
    ];
    await waitFor(
      async () => JSON.stringify(await shownMessages(wd)) === JSON.stringify(expected),
      "the answer",
    ).catch(async (e) => {
      console.log(
        `shown when giving up: ${JSON.stringify(await shownMessages(wd).catch(() => null))}, status ${await status(wd)}`,
      );
      throw e;
    });
    await waitFor(async () => {
      const stored = await wd.invoke("load_session_messages", { sessionId: added.sessions[0].id });
      return stored.ok && stored.value.length === 2;
    }, "the conversation to be saved");
  });

  test("a backup taken from the settings and restored later brings the catalogue back", async () => {
    const names = async () => (await projects(wd)).map((p) => p.name).sort();
    const kept = await names();
    const notices = () =>
      wd.execute(`return document.querySelector(".feedback-strip")?.textContent ?? "";`);
    const fromSettings = async (label) => {
      assert.ok(await click(wd, ".sidebar__settings", "Configurações"));
      await waitFor(() => click(wd, ".settings-hub__tab", "Conexão e dados"), "the settings hub");
      await waitFor(
        () => click(wd, ".settings__backup button", label),
        `"${label}" in the settings hub`,
      );
    };
    const backup = join(sandbox.root, "catalogo.json");

    await fromSettings("Exportar backup");
    const save = await openDialog(wd);
    assert.deepEqual(
      [save.action, save.title, save.currentName, save.filters],
      ["save", "Salvar backup do catálogo", "velmo-backup.json", ["Backup Velmo"]],
    );
    await wd.invoke("plugin:velmo-test|answer_dialog", { paths: [backup] });
    await waitFor(
      async () => (await notices()).includes(`Backup salvo em ${backup}.`),
      "the backup notice",
    );
    assert.ok(existsSync(backup));

    const later = join(sandbox.root, "depois-do-backup");
    mkdirSync(later);
    const made = await wd.invoke("create_project", {
      request: { name: "depois-do-backup", folderPath: later, createFolder: false },
    });
    assert.equal(made.ok, true, made.message);
    assert.deepEqual(await names(), [...kept, "depois-do-backup"].sort());

    await fromSettings("Restaurar backup");
    const pick = await openDialog(wd);
    assert.deepEqual(
      [pick.action, pick.title, pick.multiple],
      ["open", "Restaurar backup do catálogo", false],
    );
    await wd.invoke("plugin:velmo-test|answer_dialog", { paths: [backup] });
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".modal__title")?.textContent === "Substituir catálogo atual?";`,
        ),
      "the confirmation",
    );
    assert.ok(await click(wd, ".modal__primary", "Restaurar catálogo"));
    await waitFor(
      async () => (await notices()).includes("Catálogo restaurado. A cópia anterior ficou em "),
      "the restore notice",
    );
    assert.deepEqual(await names(), kept);
  });

  // Frame times of a Debug build under the sanitizers say nothing about the product; that build
  // also trips the undefined-behaviour checker inside WebKit's script engine during this case.
  test(
    "twenty thousand sessions scroll drawing only the rows in view",
    { skip: process.env.VELMO_SANITIZED === "1" && "sanitizer build" },
    async () => {
      const project = await waitFor(
        async () => (await projects(wd))[0] ?? null,
        "the default project",
      );
      assert.match(project.id, /^[\w-]+$/);
      // Written straight into the catalogue in one statement (the app opens a connection per
      // operation, in WAL mode, so it reads them on its next listing).
      const database = join(sandbox.data, "workspace.sqlite3");
      assert.ok(existsSync(database), `the catalogue is at ${database}`);
      const now = Date.now();
      execFileSync(SQLITE3, [database], {
        input: `.timeout 10000
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999)
INSERT INTO sessions (id, project_id, title, ruvo_origin, created_at, updated_at, last_opened_at)
SELECT printf('seeded-%05d', i), '${project.id}', 'Sessão ' || i, 'roruvo', ${now} - i * 60000, ${now} - i * 60000, 0 FROM n;
`,
      });
      // The performance panel samples only while it is on the page: open the right-hand panel
      // and start again, which also lists the long catalogue from the start.
      await wd.execute(
        `localStorage.setItem("ruvo-roruvo.right-panel-open", "true");
       localStorage.setItem("ruvo-studio:panel-ui-performance-open", "true");
       location.reload();`,
      );
      await wd.waitForApp();
      await waitFor(
        () => wd.execute(`return !!document.querySelector(".perf-panel__body");`),
        "the performance panel",
      );
      await waitFor(
        async () =>
          /· 2\d{4} sessões$/.test(
            await wd.execute(
              `return document.querySelector(".sidebar__counts")?.textContent ?? "";`,
            ),
          ),
        "the long listing",
        120000,
      );
      // Scroll once the reloaded page has settled on its session.
      await waitFor(async () => (await status(wd)) === "pronto", "the session after the reload");
      const recents = await wd.execute(
        `return [...document.querySelectorAll(".section-head")].map((e) => e.textContent);`,
      );
      const label = recents.find((t) => t.startsWith("Sessões recentes"));
      if (
        !(await wd.execute(
          `return [...document.querySelectorAll(".section-head")].find((e) => e.textContent === arguments[0]).getAttribute("aria-expanded") === "true";`,
          label,
        ))
      )
        await click(wd, ".section-head", label);
      await waitFor(
        () =>
          wd.execute(
            `const b = [...document.querySelectorAll(".row-more")].find((e) => e.textContent.startsWith("Ver todas as ")); if (!b) return false; b.click(); return true;`,
          ),
        "the show-all button",
      );
      // 600 frames at 600 px each. The performance panel's readings (its event-loop sampler
      // keeps the ticks of every 500 ms that come 50 ms or more late) are taken before and after;
      // a front end built with test hooks also hands over every tick taken during the scroll.
      const panel = () =>
        wd.execute(
          `return Object.fromEntries([...document.querySelectorAll(".perf-panel__body dt")].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));`,
        );
      const before = await panel();
      // The same count over idle frames tells the machine's own noise from the scroll's cost.
      const idle = await wd.executeAsync(
        `const done = arguments[0]; const deltas = []; let last = performance.now(); let n = 0;
       const step = (t) => { deltas.push(t - last); last = t; if (++n < 120) requestAnimationFrame(step); else done(deltas.slice(1)); };
       requestAnimationFrame(step);`,
      );
      const result = await wd.executeAsync(
        `const done = arguments[0];
       const list = document.querySelector(".sidebar__list");
       const samples = window.__velmoPerformanceSamples;
       const tick = samples?.tick;
       const ticks = samples ? [] : null;
       if (samples) samples.tick = function (delay) { ticks.push(delay); return tick.call(this, delay); };
       const deltas = []; let most = 0; let last = performance.now(); let n = 0;
       const step = (t) => {
         deltas.push(t - last); last = t;
         list.scrollTop += 600;
         most = Math.max(most, list.querySelectorAll(".vrow").length);
         if (++n < 600) requestAnimationFrame(step);
         else {
           if (samples) samples.tick = tick;
           done({ deltas: deltas.slice(1), ticks, most, height: list.scrollHeight, client: list.clientHeight, top: list.scrollTop });
         }
       };
       requestAnimationFrame(step);`,
      );
      // The panel publishes at most every 500 ms.
      await new Promise((r) => setTimeout(r, 700));
      const after = await panel();
      // A frame that took k frame intervals (the idle median) dropped k - 1 frames.
      const frame = [...idle].sort((a, b) => a - b)[idle.length >> 1];
      const summary = (deltas) => {
        const sorted = [...deltas].sort((a, b) => a - b);
        const dropped = deltas.reduce((n, d) => n + Math.max(0, Math.round(d / frame) - 1), 0);
        return `${deltas.length} frames, median ${sorted[sorted.length >> 1].toFixed(1)} ms, p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms, dropped frames ${dropped}`;
      };
      console.log(
        `idle: ${summary(idle)}\nscroll over 20,000 sessions, 600 px a frame: ${summary(result.deltas)}, rows drawn at most ${result.most}\nperformance panel before: ${JSON.stringify(before)}\nperformance panel after: ${JSON.stringify(after)}` +
          (result.ticks
            ? `\nsampler ticks during the scroll: ${result.ticks.length}, ${result.ticks.filter((d) => d >= 50).length} at 50 ms or more late, ` +
              `latest ${Math.max(0, ...result.ticks).toFixed(1)} ms`
            : ""),
      );
      assert.ok(result.height > 20000 * 40, `the list is as tall as its rows (${result.height})`);
      assert.ok(result.client < 2000, `the list is bounded by the window (${result.client})`);
      assert.ok(result.most < 120, `only the rows in view are drawn (${result.most})`);
    },
  );
});
