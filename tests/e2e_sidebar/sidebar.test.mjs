// The sidebar in the real velmo window with the conversational stand-in agent and a private
// data folder, driven through WebKitWebDriver: a folder picked in the native dialog becomes a
// project whose session connects and answers; twenty thousand sessions scroll while drawing
// only the rows in view. Needs a build with
// -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const HERE = dirname(fileURLToPath(import.meta.url));
const ENTER = "\uE007";

const status = (wd) => wd.execute(`return document.querySelector(".conversation")?.dataset.status ?? null;`).catch(() => null);
const shownMessages = (wd) => wd.execute(`return [...document.querySelectorAll(".message")].map((e) => [e.dataset.role, e.textContent]);`);
const click = (wd, css, label) =>
  wd.execute(
    `const [css, label] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => label == null || e.textContent === label || e.getAttribute("aria-label") === label);
     if (!el) return false; el.click(); return true;`,
    css,
    label,
  );
const openDialog = (wd) => waitFor(async () => (await wd.invoke("plugin:velmo-test|dialog", {})).value, "the native dialog");
const projects = async (wd) => {
  const r = await wd.invoke("list_catalog", { request: {} });
  assert.equal(r.ok, true, r.message);
  return r.value.projects;
};

describe("sidebar in the real window", { timeout: 600_000 }, () => {
  let wd;
  let sandbox;
  let env;

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-sidebar-");
    const agent = join(sandbox.root, "ruvo");
    writeFileSync(agent, `#!/bin/sh\nexec '${process.execPath}' '${resolve(HERE, "../e2e_session/chat-agent.mjs")}' "$@"\n`, { mode: 0o755 });
    env = { ...sandbox.env, HOME: sandbox.root, RUVO_BINARY: agent, CHAT_AGENT_DIR: join(sandbox.root, "agent-sessions") };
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
    await waitFor(() => wd.execute(`return document.querySelector(".modal__title")?.textContent === "Adicionar pasta";`), "the project dialog");
    assert.ok(await click(wd, ".modal button", "Escolher"));
    const picker = await openDialog(wd);
    assert.deepEqual([picker.action, picker.title], ["folder", "Escolha a pasta do projeto"]);
    await wd.invoke("plugin:velmo-test|answer_dialog", { paths: [folder] });
    await waitFor(() => wd.execute(`return document.querySelector(".modal__input").value === arguments[0];`, folder), "the picked folder");
    assert.ok(await click(wd, ".modal__primary", "Adicionar projeto"));

    const added = await waitFor(async () => (await projects(wd)).find((p) => p.folderPath === folder) ?? null, "the new project");
    assert.equal(added.name, "meu-app");
    assert.equal(added.sessions.length, 1);
    await waitFor(
      () => wd.execute(`return document.querySelector(".sidebar__footer strong")?.textContent === "meu-app";`),
      "the new project to be active",
    );
    await waitFor(async () => (await status(wd)) === "pronto", "the new session to connect");
    await wd.type(await wd.find(".composer__input"), "olá projeto" + ENTER);
    const expected = [
      ["user", "olá projeto"],
      ["assistant", "Eco: olá projeto"],
    ];
    await waitFor(async () => JSON.stringify(await shownMessages(wd)) === JSON.stringify(expected), "the answer").catch(async (e) => {
      console.log(`shown when giving up: ${JSON.stringify(await shownMessages(wd).catch(() => null))}, status ${await status(wd)}`);
      throw e;
    });
    await waitFor(async () => {
      const stored = await wd.invoke("load_session_messages", { sessionId: added.sessions[0].id });
      return stored.ok && stored.value.length === 2;
    }, "the conversation to be saved");
  });

  test("twenty thousand sessions scroll drawing only the rows in view", async () => {
    const project = await waitFor(async () => (await projects(wd))[0] ?? null, "the default project");
    // In slices, each well inside the driver's script time-out.
    for (let from = 0; from < 20000; from += 500) {
      const made = await wd.executeAsync(
        `const [projectId, from, done] = arguments;
         (async () => {
           for (let i = from; i < from + 500; i++) await window.__VELMO_HOST__.invoke("create_session", { request: { projectId, title: "Sessão " + i } });
           done(true);
         })().catch((e) => done(String(e)));`,
        project.id,
        from,
      );
      assert.equal(made, true);
    }
    assert.ok(await click(wd, "button", "Sincronizar todas as sessões do Ruvo"));
    await waitFor(async () => /· 2\d{4} sessões$/.test(await wd.execute(`return document.querySelector(".sidebar__counts").textContent;`)), "the long listing");
    const recents = await wd.execute(`return [...document.querySelectorAll(".section-head")].map((e) => e.textContent);`);
    const label = recents.find((t) => t.startsWith("Sessões recentes"));
    if (!(await wd.execute(`return [...document.querySelectorAll(".section-head")].find((e) => e.textContent === arguments[0]).getAttribute("aria-expanded") === "true";`, label)))
      await click(wd, ".section-head", label);
    await waitFor(() => wd.execute(`const b = [...document.querySelectorAll(".row-more")].find((e) => e.textContent.startsWith("Ver todas as ")); if (!b) return false; b.click(); return true;`), "the show-all button");
    const result = await wd.executeAsync(
      `const done = arguments[0];
       const list = document.querySelector(".sidebar__list");
       const deltas = []; let most = 0; let last = performance.now(); let n = 0;
       const step = (t) => {
         deltas.push(t - last); last = t;
         list.scrollTop += 600;
         most = Math.max(most, list.querySelectorAll(".vrow").length);
         if (++n < 300) requestAnimationFrame(step);
         else done({ deltas: deltas.slice(1), most, height: list.scrollHeight, client: list.clientHeight, top: list.scrollTop });
       };
       requestAnimationFrame(step);`,
    );
    const sorted = [...result.deltas].sort((a, b) => a - b);
    const slow = result.deltas.filter((d) => d > 1000 / 30).length;
    console.log(
      `scroll over 20,000 sessions: ${result.deltas.length} frames, median ${sorted[sorted.length >> 1].toFixed(1)} ms, ` +
        `p95 ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms, frames over 33 ms: ${slow}, rows drawn at most: ${result.most}`,
    );
    assert.ok(result.height > 20000 * 40, `the list is as tall as its rows (${result.height})`);
    assert.ok(result.client < 2000, `the list is bounded by the window (${result.client})`);
    assert.ok(result.most < 120, `only the rows in view are drawn (${result.most})`);
  });
});
