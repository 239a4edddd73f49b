// The conversation display and its save queue in WebKitGTK, against the test
// server's fake host, in a build with the test hooks.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/display.test.mjs
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { waitFor, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { playSession } from "./agentSession.mjs";
import { buildWithHooks } from "./testBuild.mjs";
import { startTestServer } from "./server.mjs";

// An agent whose state carries context usage, with one delegated subagent and a reply
// naming a path.
function playAgent(server) {
  return playSession(server, {
    state: { contextUsage: { percent: 37, tokens: 48000 }, autoCompactionEnabled: false },
    history: [
      { role: "user", content: "onde fica?", entryId: "e1" },
      {
        role: "assistant",
        content: [{ type: "text", text: "Em `src/main.ts:3`." }],
        entryId: "e2",
      },
    ],
    subagents: [
      { id: "sa1", agent: "revisor", status: "running", progress: { message: "Lendo os testes" } },
    ],
    commands: {
      open_project_location: null,
      list_project_files: {
        path: "src",
        entries: [{ name: "main.ts", relative_path: "src/main.ts", kind: "text", size: 2 }],
        truncated: false,
      },
      read_project_file: {
        name: "main.ts",
        relative_path: "src/main.ts",
        kind: "text",
        size: 2,
        text: "x\n",
      },
    },
    answer: (f, { respond }) => f.type === "compact" && respond(f, { summary: "ok" }),
  });
}

describe("conversation display in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let web;
  const servers = [];

  before(async () => {
    web = buildWithHooks("velmo-web-display-");
    wd = await startMiniBrowser();
  });

  after(async () => {
    await wd?.quit();
    for (const s of servers) await s.close();
    if (web) rmSync(web, { recursive: true, force: true });
  });

  async function open(setup = () => {}) {
    const server = await startTestServer({ webDir: web, mode: "desktop" });
    servers.push(server);
    server.agent = setup(server);
    await wd.navigate(server.url + "/");
    await waitFor(
      () => wd.execute(`return !!window.__VELMO_DISPLAY_TEST__;`),
      "the display harness",
    );
    return server;
  }

  test("a reply over 12,000 characters folds behind its button and unfolds on click", async () => {
    await open();
    const reply = "Parágrafo da resposta longa.\n\n".repeat(450); // 13,500 characters
    await wd.execute(
      `window.__VELMO_DISPLAY_TEST__.show([{ role: "user", content: "conte" }, { role: "assistant", content: arguments[0] }]);`,
      reply,
    );
    const label = await waitFor(
      () =>
        wd.execute(
          `const b = document.querySelector("#display-test .conv-unfold"); return b ? b.textContent : null;`,
        ),
      "the fold button",
    );
    assert.equal(label, "Mostrar resposta completa · 13.500 caracteres");
    const before = await wd.execute(
      `return document.querySelector("#display-test .conv-assistant").textContent.length;`,
    );
    assert.ok(before < 2_000);
    await wd.click(await wd.find("#display-test .conv-unfold"));
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector("#display-test .conv-assistant").textContent.length > 12000;`,
        ),
      "the whole reply",
    );
    assert.deepEqual(await wd.execute(`return window.__cspViolations;`), []);
  });

  test("a conversation at its end stays there through resizes, streaming or not; one scrolled up stays where it was", async () => {
    await open();
    const list = Array.from({ length: 60 }, (_, i) => ({
      role: i % 2 ? "assistant" : "user",
      content: `Mensagem ${i}: ${"texto que quebra em várias linhas quando a janela estreita. ".repeat(6)}`,
      entryId: `r${i}`,
    }));
    await wd.execute(`window.__VELMO_DISPLAY_TEST__.show(arguments[0]);`, list);
    const gap = `const el = document.querySelector("#display-test .conv-scroll");
      return Math.round(el.scrollHeight - el.scrollTop - el.clientHeight);`;
    await waitFor(async () => (await wd.execute(gap)) <= 2, "the end of the conversation");
    // The content grows after the end was reached with no scroll and no new message (a message
    // drawn as it comes into view, an image decoded): the view follows it to the new end.
    await wd.execute(
      `[...document.querySelectorAll("#display-test .conv-msg")].at(-1).style.paddingBottom = "600px";`,
    );
    await waitFor(async () => (await wd.execute(gap)) <= 2, "the end after the content grew");
    for (const [width, height] of [
      [760, 560],
      [1600, 1000],
      [1080, 800],
    ]) {
      await wd.setWindowRect({ width, height });
      await waitFor(async () => (await wd.execute(gap)) <= 2, `the end at ${width}×${height}`);
    }
    // A reply streams in while the window is resized: the view still ends at its last words.
    const streamed = (n) => ({
      role: "assistant",
      content: `Resposta ${"em andamento, linha após linha. ".repeat(n)}`,
    });
    await wd.execute(
      `window.__VELMO_DISPLAY_TEST__.frame("message_start", arguments[0]);`,
      streamed(1),
    );
    for (const [i, [width, height]] of [
      [760, 560],
      [1440, 900],
      [980, 700],
    ].entries()) {
      await wd.execute(
        `window.__VELMO_DISPLAY_TEST__.frame("message_update", arguments[0]);`,
        streamed(40 * (i + 1)),
      );
      await wd.setWindowRect({ width, height });
      await wd.execute(
        `window.__VELMO_DISPLAY_TEST__.frame("message_update", arguments[0]);`,
        streamed(40 * (i + 1) + 20),
      );
      await waitFor(
        async () => (await wd.execute(gap)) <= 2,
        `the end while streaming at ${width}×${height}`,
      );
    }
    // Past the frames a resize's reflow takes to settle, a scroll is the user's.
    const settled = `const done = arguments[0]; let n = 12;
      const next = () => (--n > 0 ? requestAnimationFrame(next) : done(true));
      requestAnimationFrame(next);`;
    await wd.executeAsync(settled);
    await wd.execute(`document.querySelector("#display-test .conv-scroll").scrollTop = 200;`);
    await wd.executeAsync(settled);
    await wd.setWindowRect({ width: 900, height: 700 });
    await wd.executeAsync(settled);
    assert.ok((await wd.execute(gap)) > 100, "a view scrolled up is not pulled to the end");
    await wd.setWindowRect({ width: 1440, height: 900 });
  });

  test("unfolding the last reply at the end keeps the view where the user reads", async () => {
    await open();
    const long = "Parágrafo da resposta longa, com várias palavras para quebrar.\n\n".repeat(220);
    const list = [
      ...Array.from({ length: 8 }, (_, i) => ({
        role: i % 2 ? "assistant" : "user",
        content: `Mensagem ${i}`,
      })),
      { role: "user", content: "conte tudo" },
      { role: "assistant", content: long },
    ];
    await wd.execute(`window.__VELMO_DISPLAY_TEST__.show(arguments[0]);`, list);
    const view = `const el = document.querySelector("#display-test .conv-scroll");
      return { top: el.scrollTop, gap: Math.round(el.scrollHeight - el.scrollTop - el.clientHeight) };`;
    await waitFor(async () => (await wd.execute(view)).gap <= 2, "the end of the conversation");
    const before = await wd.execute(view);
    await wd.click(await wd.find("#display-test .conv-unfold"));
    await waitFor(
      () =>
        wd.execute(
          `return [...document.querySelectorAll("#display-test .conv-assistant")].at(-1).textContent.length > 12000;`,
        ),
      "the whole reply",
    );
    const settled = `const done = arguments[0]; let n = 6;
      const next = () => (--n > 0 ? requestAnimationFrame(next) : done(true));
      requestAnimationFrame(next);`;
    await wd.executeAsync(settled);
    const after = await wd.execute(view);
    assert.ok(after.gap > 1000, JSON.stringify(after));
    assert.ok(
      Math.abs(after.top - before.top) <= 2,
      `${JSON.stringify(before)} → ${JSON.stringify(after)}`,
    );
  });

  test("a sent file is a chip whose text opens folded; a sent image is a drawn thumbnail", async () => {
    await open();
    const file = "linha do registro\n".repeat(6_000);
    const png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    await wd.execute(
      `window.__VELMO_DISPLAY_TEST__.show([{ role: "user", content: [
         { type: "text", text: "resuma\\n\\nArquivo anexado: app.log\\n\\n~~~~log\\n" + arguments[0] + "\\n~~~~" },
         { type: "image", mimeType: "image/png", data: "data:image/png;base64," + arguments[1] }] }]);`,
      file,
      png,
    );
    const bubble = () =>
      wd.execute(`const b = document.querySelector("#display-test .conv-user");
        const img = b.querySelector("[data-kind=image] img");
        return { height: b.getBoundingClientRect().height, text: b.textContent,
                 image: img && img.complete ? img.naturalWidth : 0 };`);
    const closed = await waitFor(async () => {
      const b = await bubble();
      return b.image > 0 ? b : null;
    }, "the drawn thumbnail");
    assert.ok(closed.height < 150, `bubble ${closed.height} px tall`);
    assert.ok(
      closed.text.startsWith("resuma") && !closed.text.includes("~~~~"),
      closed.text.slice(0, 80),
    );
    await wd.click(await wd.find('#display-test [data-attachment-name="app.log"] summary'));
    const open1 = await waitFor(async () => {
      const b = await bubble();
      return b.text.includes("Mostrar arquivo completo") ? b : null;
    }, "the folded file text");
    assert.ok(open1.height < 600, `open file ${open1.height} px tall`);
  });

  test("a failing save is retried and the last list is saved once the back end answers", async () => {
    const server = await open();
    const calls = [];
    let failures = 2;
    server.handle("save_session_messages", (args) => {
      calls.push(args.request.messages.map((m) => m.content));
      if (failures-- > 0) throw new Error("database is locked");
      return null;
    });
    await wd.execute(`
      const t = window.__VELMO_DISPLAY_TEST__;
      t.queueSave("s1", [{ role: "user", content: "um" }]);
      t.queueSave("s1", [{ role: "user", content: "um" }, { role: "assistant", content: "dois" }]);`);
    await waitFor(() => calls.length >= 3, "the retried save", 30_000);
    // Debounced to the last list, failed twice, then saved.
    assert.deepEqual(calls, [
      ["um", "dois"],
      ["um", "dois"],
      ["um", "dois"],
    ]);
    await new Promise((r) => setTimeout(r, 1_500));
    assert.equal(calls.length, 3);
  });

  test("streaming a 20,000-character reply into a 10,000-message session (measurement)", async () => {
    await open();
    const result = await wd.executeAsync(
      `const done = arguments[0];
       window.__VELMO_DISPLAY_TEST__.measureStream(10000, 20000, 200).then(done, (e) => done({ error: String(e) }));`,
    );
    assert.equal(result.error, undefined);
    // Only the window is drawn, never the whole session.
    assert.ok(result.drawn <= 81, `drew ${result.drawn}`);
    console.log(`display stream measurement: ${JSON.stringify(result)}`);
  });
  test("the cards follow the agent's frames and send compaction; a project path opens in the files panel", async () => {
    const server = await open(playAgent);
    const { agent } = server;
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
    // The cards live in the right-hand panel's activity view.
    await wd.execute(
      `if (!document.querySelector(".shell__panel")) document.querySelector(".top-bar__panel").click();`,
    );
    const cards = () =>
      wd.execute(`const t = (l) => document.querySelector('section[aria-label="' + l + '"]')?.textContent ?? null;
                  return { ctx: t("Contexto"), sub: t("Agentes delegados"), act: t("Atividade") };`);
    const first = await waitFor(async () => {
      const c = await cards();
      return c.sub?.includes("Lendo os testes") ? c : null;
    }, "the subagents card");
    assert.match(first.ctx, /37,0%/);
    assert.match(first.ctx, /48\.000 tokens em uso/);
    assert.match(first.sub, /Ao vivo/);
    assert.match(first.sub, /1 em andamento/);

    agent.frame({ type: "turn_start" });
    agent.frame({
      type: "tool_execution_start",
      toolCallId: "c1",
      toolName: "grep",
      args: { pattern: "TODO" },
    });
    const running = await waitFor(async () => {
      const c = await cards();
      return c.act?.includes("Pesquisando no projeto") ? c.act : null;
    }, "the running step");
    assert.match(running, /Velmo está trabalhando/);
    assert.match(running, /TODO/);
    assert.match(running, /em andamento/);
    agent.frame({ type: "tool_execution_end", toolCallId: "c1" });
    agent.frame({ type: "turn_end" });
    await waitFor(async () => (await cards()).act?.includes("concluído"), "the finished step");

    // The auto-compaction switch stands apart from "Compactar agora" on their line.
    const [button, toggle] = await wd.execute(
      `return [".session-cards .ctx button", ".session-cards .ctx-auto input"].map((css) => {
         const r = document.querySelector(css).getBoundingClientRect();
         return { left: r.left, right: r.right, top: r.top };
       });`,
    );
    assert.ok(Math.abs(button.top - toggle.top) < 20, JSON.stringify([button, toggle]));
    assert.ok(toggle.left >= button.right + 4, JSON.stringify([button, toggle]));
    await wd.click(await wd.find(".session-cards .ctx button"));
    await waitFor(
      () =>
        server.calls.some(
          (c) => c.command === "write_ruvo_frame" && c.args.frame.type === "compact",
        ),
      "the compact command",
    );

    await wd.click(await wd.find(".conv-assistant button.md-path"));
    // The files panel takes the path: the file opens in its tab, not in the file manager.
    const read = await waitFor(
      () => server.calls.find((c) => c.command === "read_project_file"),
      "the file to open in the files panel",
    );
    assert.deepEqual(read.args, { root: "/tmp/demo", relativePath: "src/main.ts" });
    assert.equal(server.calls.filter((c) => c.command === "open_project_location").length, 0);
    assert.deepEqual(await wd.execute(`return window.__cspViolations;`), []);
  });
});
