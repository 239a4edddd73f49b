// The first day and the everyday road in the real window, each start with a fresh home folder:
// a start with no agent on the machine offers the install and the executable's path and keeps
// the technical text folded, and pointing at the stand-in agent from there connects; a start
// with history never shows a disconnected state while it connects by itself; deleting the
// current session lands on the project's next session; a conversation whose long reply folds and
// whose next reply is raw HTML shows its last answer after a reload and a restart. Needs a build
// with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable, VELMO_FAKE_RUVO the scenario
// fake agent.
import assert from "node:assert/strict";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, test } from "node:test";

import {
  chatAgentEnv,
  clickLabelled,
  makeSandbox,
  reloadPage,
  WAIT_LIMIT_MS,
  waitFor,
  WebDriver,
} from "../e2e/webdriver.mjs";
import { longReply } from "./long-reply.mjs";

const BINARY = process.env.VELMO_BINARY;
const READY = "Ruvo conectado. A sessão está pronta para receber instruções.";
const UNTRUE_WHILE_PENDING = ["desconectado", "Primeiro acesso", "Conecte uma sessão"];

// The page's visible text without what "Detalhes técnicos" folds away, and its status.
const visible = (wd) =>
  wd
    .execute(
      `const root = document.body.cloneNode(true);
       for (const d of root.querySelectorAll("details")) {
         for (const c of [...d.childNodes]) if (c.nodeName !== "SUMMARY") c.remove();
       }
       const input = document.querySelector(".composer textarea");
       return {
         text: root.innerText ?? root.textContent,
         placeholder: input ? input.placeholder : "",
         status: document.querySelector(".conversation")?.dataset.status ?? null,
       };`,
    )
    .catch(() => null);

const connected = (wd, what) => waitFor(async () => (await visible(wd))?.status === "pronto", what);

describe("the first day in the real window", { timeout: 840_000 }, () => {
  let wd = null;
  let sandbox = null;

  afterEach(async () => {
    if (wd) await wd.quit();
    wd = null;
    sandbox?.cleanup();
    sandbox = null;
  });

  test("with no agent: the empty state's actions, no technical text outside its details, and the stand-in's path connects", async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-first-day-");
    // The stand-in is written, but nothing points at it: no RUVO_BINARY, no ruvo on PATH.
    const agentEnv = chatAgentEnv(sandbox);
    const stand = agentEnv.RUVO_BINARY;
    const { RUVO_BINARY: _unused, ...rest } = agentEnv;
    const env = { ...rest, PATH: "/usr/bin:/bin" };
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await waitFor(
      async () => (await visible(wd))?.text.includes("Instalar Ruvo oficial"),
      "the no-agent empty state",
    );
    const page = await visible(wd);
    assert.match(page.text, /Informar o caminho do executável/);
    assert.match(page.text, /Detalhes técnicos/);
    for (const technical of [
      "arquivo ou pasta não encontrado",
      "programa não encontrado no PATH",
      sandbox.root,
      "Tentar carregar",
    ])
      assert.ok(!page.text.includes(technical), `"${technical}" shows: ${page.text}`);

    assert.equal(await clickLabelled(wd, "button", "Informar o caminho do executável"), true);
    await waitFor(
      () =>
        wd.execute(
          `return document.activeElement?.closest(".connection-card__advanced") !== null &&
                  document.activeElement?.tagName === "INPUT";`,
        ),
      "the focus on the executable's path in Conexão avançada",
    );
    const field = await wd.find(".connection-card__advanced input");
    // "Verificar" and the card's own buttons below it do not touch.
    const gap = await wd.execute(
      `return document.querySelector(".connection-card__actions").getBoundingClientRect().top -
              document.querySelector(".connection-card__advanced button").getBoundingClientRect().bottom;`,
    );
    assert.ok(gap >= 4, `gap ${gap}`);

    // A path that does not exist is named as not found, with discovery's lines folded.
    await wd.type(field, "/usr/bin/nao-existe-ruvo");
    await clickLabelled(wd, ".connection-card__advanced button", "Verificar");
    await waitFor(
      async () =>
        (await wd.execute(
          `return document.querySelector(".connection-card__detail")?.textContent;`,
        )) === "Ruvo não encontrado em /usr/bin/nao-existe-ruvo.",
      "the missing path named as not found",
    );

    await wd.execute(
      `const i = document.querySelector(".connection-card__advanced input");
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
       set.call(i, ""); i.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    await wd.type(field, stand);
    await clickLabelled(wd, ".connection-card__advanced button", "Verificar");
    await connected(wd, "the session to connect once the stand-in was pointed at");
  });

  test("a start with history shows no disconnected state while it connects by itself", async () => {
    sandbox = makeSandbox("velmo-e2e-first-day-");
    const env = chatAgentEnv(sandbox);
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await connected(wd, "the first start to connect");
    await wd.quit();

    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    // Read by the page's own clock every 100 ms until the session is ready (a loaded machine
    // connects later and reads less often; the bound is only against a hang).
    const samples = await wd.executeAsync(
      `const [limitMs, done] = arguments;
       const seen = [];
       const read = () => {
         const c = document.querySelector(".conversation");
         const input = document.querySelector(".composer textarea");
         seen.push({
           at: performance.now(),
           status: c ? c.dataset.status : null,
           text: document.body.innerText + " " + (input ? input.placeholder : ""),
         });
         return seen.at(-1).status === "pronto";
       };
       const end = performance.now() + limitMs;
       if (read()) return done(seen);
       const timer = setInterval(() => {
         if (read() || performance.now() > end) { clearInterval(timer); done(seen); }
       }, 100);`,
      WAIT_LIMIT_MS,
    );
    const pending = samples.filter((s) => s.status !== "pronto" && s.status !== "executando");
    for (const s of pending) {
      for (const untrue of UNTRUE_WHILE_PENDING)
        assert.ok(!s.text.includes(untrue), `"${untrue}" at ${Math.round(s.at)} ms: ${s.text}`);
    }
    assert.equal(samples.at(-1).status, "pronto", `not connected after ${samples.length} reads`);
    assert.match(samples.at(-1).text, new RegExp(READY));
  });

  test("deleting the current session opens the project's next one", async () => {
    sandbox = makeSandbox("velmo-e2e-first-day-");
    const env = chatAgentEnv(sandbox);
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await connected(wd, "the first start to connect");
    const listing = await wd.invoke("list_catalog", { request: {} });
    const project = listing.value.projects.find((p) => p.sessions.length > 0);
    const current = project.sessions[0];
    const next = await wd.invoke("create_session", {
      request: { projectId: project.id, title: "Seguinte" },
    });
    assert.equal(next.ok, true, next.message);
    await clickLabelled(wd, "button", "Atualizar biblioteca");
    await waitFor(
      () => clickLabelled(wd, "button", `Ações da sessão ${current.title}`),
      "the current session's menu",
    );
    await waitFor(
      () => clickLabelled(wd, ".menu button", "Excluir do catálogo"),
      "the delete item",
    );
    await waitFor(() => clickLabelled(wd, "button", "Remover sessão"), "the confirmation");

    await waitFor(async () => {
      const l = await wd.invoke("list_catalog", { request: {} });
      const p = l.value.projects.find((x) => x.id === project.id);
      return p && !p.sessions.some((s) => s.id === current.id);
    }, "the session to leave the catalogue");
    await connected(wd, "the next session to connect");
    const opened = await wd.invoke("list_catalog", { request: {} });
    const seguinte = opened.value.projects
      .find((x) => x.id === project.id)
      .sessions.find((s) => s.id === next.value.id);
    assert.ok(seguinte.lastOpenedAt > 0, "the project's next session was opened");
    const page = await visible(wd);
    assert.ok(!page.text.includes("Nenhum projeto selecionado"), page.text);
  });

  test("six open tabs survive a switch to another session of the project", async () => {
    sandbox = makeSandbox("velmo-e2e-first-day-");
    wd = await WebDriver.start({ binary: BINARY, env: chatAgentEnv(sandbox) });
    await wd.setWindowRect({ width: 1600, height: 1000 }).catch(() => {});
    await wd.waitForApp();
    await connected(wd, "the first start to connect");
    const listing = await wd.invoke("list_catalog", { request: {} });
    const project = listing.value.projects.find((p) => p.sessions.length > 0);
    const names = ["a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"];
    for (const n of names) writeFileSync(join(project.folderPath, n), `arquivo ${n}\n`);
    const other = await wd.invoke("create_session", {
      request: { projectId: project.id, title: "Outra sessão" },
    });
    assert.equal(other.ok, true, other.message);

    await wd.click(await wd.find(".top-bar__panel"));
    await waitFor(
      () => clickLabelled(wd, "[role=tab]", "Arquivos do projeto"),
      "the files view",
    ).catch(async (e) => {
      const seen = await wd.execute(
        `return [innerWidth, document.querySelector(".top-bar__panel")?.outerHTML.slice(0, 200),
                 [...document.querySelectorAll("[role=tab]")].map((t) => t.textContent)];`,
      );
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
    await waitFor(() => clickLabelled(wd, "button", "Atualizar árvore"), "the tree's refresh");
    for (const n of names)
      await waitFor(() => clickLabelled(wd, `.files-tree__row[title="${n}"]`), `the row of ${n}`);
    const tabs = () => wd.execute(`return document.querySelectorAll(".files-tab").length;`);
    await waitFor(async () => (await tabs()) === 6, "six open tabs");
    // The strip scrolls to its active (last) tab instead of cutting it, and the heading names
    // the project as the sidebar does.
    const strip = await wd.execute(
      `const s = document.querySelector(".files-tabs").getBoundingClientRect();
       const t = document.querySelector(".files-tab--on").getBoundingClientRect();
       return { inside: t.left >= s.left - 1 && t.right <= s.right + 1,
                heading: document.querySelector(".files__head strong").textContent };`,
    );
    assert.ok(strip.inside, "the active last tab is in view");
    assert.equal(strip.heading, project.name);

    await clickLabelled(wd, "button", "Atualizar biblioteca");
    await waitFor(
      () =>
        wd.execute(
          `const b = [...document.querySelectorAll(".session-row__main")]
             .find((x) => x.querySelector(".session-row__title")?.textContent === "Outra sessão");
           if (!b) return false; b.click(); return true;`,
        ),
      "the other session's row",
    );
    await waitFor(async () => {
      const l = await wd.invoke("list_catalog", { request: {} });
      const s = l.value.projects.flatMap((p) => p.sessions).find((x) => x.id === other.value.id);
      return s && s.lastOpenedAt > 0;
    }, "the other session to open");
    await connected(wd, "the other session to connect");
    assert.equal(await tabs(), 6, "the tabs belong to the project and stay");
  });
  test("a sent file and image are chips in the bubble, and the conversation keeps its end through resizes", async () => {
    sandbox = makeSandbox("velmo-e2e-first-day-");
    wd = await WebDriver.start({ binary: BINARY, env: chatAgentEnv(sandbox) });
    await wd.setWindowRect({ width: 1600, height: 1000 }).catch(() => {});
    await wd.waitForApp();
    await connected(wd, "the first start to connect");
    // A 105 KB log and a small image arrive as a paste from the clipboard.
    await wd.execute(
      `const dt = new DataTransfer();
       dt.items.add(new File(["linha de registro\\n".repeat(6000)], "app.log", { type: "text/plain" }));
       const png = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       dt.items.add(new File([png], "tela.png", { type: "image/png" }));
       document.querySelector(".composer textarea")
         .dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));`,
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
    );
    await waitFor(
      () => wd.execute(`return document.querySelectorAll(".composer__chip").length === 2;`),
      "both attachments in the composer",
    );
    await wd.type(await wd.find(".composer textarea"), "Resuma o registro.");
    await clickLabelled(wd, "button", "Enviar");
    const bubble = await waitFor(
      () =>
        wd.execute(
          `const b = document.querySelector(".conv-user");
           const img = b?.querySelector("[data-kind=image] img");
           return b && img?.complete && img.naturalWidth > 0
             ? { height: b.getBoundingClientRect().height, text: b.textContent,
                 file: b.querySelector('[data-attachment-name="app.log"] summary')?.textContent }
             : null;`,
        ),
      "the sent bubble with its image drawn",
    );
    assert.ok(bubble.height < 200, `the bubble is ${bubble.height} px tall`);
    assert.ok(!bubble.text.includes("~~~~"), bubble.text.slice(0, 200));
    assert.equal(bubble.file, "app.log105 KB");
    await connected(wd, "the reply to end");
    const gap = `const el = document.querySelector(".conv-scroll");
      return el.scrollHeight - el.scrollTop - el.clientHeight;`;
    await waitFor(async () => (await wd.execute(gap)) <= 2, "the end of the conversation");
    for (const [width, height] of [
      [1080, 800],
      [760, 560],
      [1600, 1000],
    ]) {
      await wd.setWindowRect({ width, height });
      await waitFor(async () => (await wd.execute(gap)) <= 2, `the end at ${width}×${height}`);
    }
  });

  test("a reopened conversation shows its end, every message drawn, after a reload and a restart", async () => {
    sandbox = makeSandbox("velmo-e2e-first-day-");
    // A folded long reply, a reply of raw HTML, then a short question and its answer.
    const at = 1760000000000;
    const history = [
      ["user", "Explique o módulo inteiro."],
      ["assistant", longReply(13_000)],
      ["user", "Mostre um exemplo em HTML."],
      [
        "assistant",
        'Aqui está:\n\n<img src="nada.png" onerror="document.title = \'quebrou\'">\n' +
          "<script>window.injected = true;</script>\n" +
          '<a href="javascript:alert(1)">abrir</a> ou <a href=" JAVASCRIPT:void(0)">outro</a>\n\n' +
          '<svg width="120" height="120"><circle cx="60" cy="60" r="50" /></svg>\n\n' +
          '<iframe src="https://example.com/" width="400" height="300"></iframe>\n\nFim do exemplo.',
      ],
      ["user", "Quanto é 2 + 2?"],
      ["assistant", "São 4."],
    ].map(([role, text], i) => ({
      role,
      content: role === "user" ? text : [{ type: "text", text }],
      timestamp: at + i * 1000,
    }));
    const seeded = join(sandbox.root, "history.json");
    writeFileSync(seeded, JSON.stringify(history));
    const env = { ...chatAgentEnv(sandbox), CHAT_AGENT_HISTORY_FILE: seeded };
    // The list in the view, and whether its end is shown: the last answer inside the visible box.
    const atEnd = async (what) => {
      let seen = null;
      await waitFor(async () => {
        seen = await wd.execute(
          `const el = document.querySelector(".conv-scroll");
           if (!el) return null;
           const rows = [...el.querySelectorAll(".conv-msg")];
           const box = el.getBoundingClientRect();
           const last = rows.at(-1)?.getBoundingClientRect();
           return { roles: rows.map((r) => r.dataset.role), last: rows.at(-1)?.textContent,
                    folded: !!el.querySelector(".conv-unfold"),
                    gap: el.scrollHeight - el.scrollTop - el.clientHeight,
                    inView: !!last && last.height > 0 && last.top >= box.top - 1 && last.bottom <= box.bottom + 1 };`,
        );
        return (
          seen?.roles.length === history.length &&
          seen.last === "São 4." &&
          seen.inView &&
          seen.gap <= 2
        );
      }, what).catch((e) => {
        throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
      });
      assert.deepEqual(
        seen.roles,
        history.map((m) => m.role),
      );
      assert.equal(seen.folded, true, "the long reply is folded");
      assert.equal(
        await wd.execute(`return window.injected === undefined && document.title === "Velmo";`),
        true,
      );
    };

    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await connected(wd, "the first start to connect");
    const listing = await wd.invoke("list_catalog", { request: {} });
    const sessionId = listing.value.projects.find((p) => p.sessions.length > 0).sessions[0].id;
    await waitFor(async () => {
      const stored = await wd.invoke("load_session_messages", { sessionId });
      return stored.ok && stored.value.length === history.length;
    }, "the conversation to be saved");
    await atEnd("the end on the first start");

    await reloadPage(wd, ".conversation");
    await connected(wd, "the reloaded page to connect");
    await atEnd("the end after a reload");

    await wd.quit();
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await connected(wd, "the restart to connect");
    await atEnd("the end after a restart");
  });
});
