// The session view in WebKitGTK against the test server's fake host, which
// plays a small agent: the page connects by itself, reads the session, and a
// prompt typed in the composer gets a streamed answer.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/session.test.mjs
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { waitFor, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { echoPrompt, playSession, PROJECT } from "./agentSession.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");
const ENTER = "\uE007";
const TAB = "\uE004";
/** A real key press through the engine, so focus moves as for a user. */
const press = (wd, key) =>
  wd.raw("POST", `/session/${wd.session}/actions`, {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
        ],
      },
    ],
  });

describe("session view in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let server;

  before(async () => {
    assert.ok(
      existsSync(join(WEB, "index.html")),
      `no build in ${WEB}: run npm run build in frontend/`,
    );
    wd = await startMiniBrowser();
  });

  after(async () => {
    await wd?.quit();
    await server?.close();
  });

  test("connects by itself, reads the session and shows a prompt's streamed answer", async () => {
    await server?.close();
    server = await startTestServer({ webDir: WEB, mode: "desktop" });
    playSession(server, { answer: (f, agent) => f.type === "prompt" && echoPrompt(f, agent) });
    await wd.navigate(server.url + "/");
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".conversation__status").textContent;`),
      "Ruvo conectado. A sessão está pronta para receber instruções.",
    );
    const starts = server.calls.filter((c) => c.command === "start_ruvo_session");
    assert.equal(starts.length, 1);
    assert.equal(starts[0].args.request.cwd, "/tmp/demo");

    const input = await wd.find(".composer__input");
    await wd.type(input, "olá agente" + ENTER);
    const shown = await waitFor(
      () =>
        wd.execute(`const m = [...document.querySelectorAll(".message")].map((e) => [e.dataset.role, e.textContent]);
                    return m.length === 2 && m[1][1] === "Eco: olá agente" ? m : null;`),
      "the streamed answer",
    );
    assert.deepEqual(shown, [
      ["user", "olá agente"],
      ["assistant", "Eco: olá agente"],
    ]);
    const prompt = server.calls.find(
      (c) => c.command === "write_ruvo_frame" && c.args.frame.type === "prompt",
    );
    assert.deepEqual(
      { ...prompt.args.frame, id: undefined },
      {
        type: "prompt",
        message: "olá agente",
        images: [],
        streamingBehavior: "followUp",
        id: undefined,
      },
    );
    assert.equal(prompt.args.runtimeGeneration, 7);
    await waitFor(
      () =>
        server.calls.some(
          (c) => c.command === "save_session_messages" && c.args.request.messages.length === 2,
        ),
      "the conversation to be saved",
    );
  });

  test("Nova sessão hands the keyboard to the composer: typing goes straight into the new session", async () => {
    await server?.close();
    server = await startTestServer({ webDir: WEB, mode: "desktop" });
    const project = { ...PROJECT, sessions: [...PROJECT.sessions] };
    playSession(server, { answer: (f, agent) => f.type === "prompt" && echoPrompt(f, agent) });
    server.handle("list_catalog", () => ({
      projects: [project],
      projectCount: 1,
      sessionCount: project.sessions.length,
    }));
    server.handle("create_session", () => {
      const made = {
        ...PROJECT.sessions[0],
        id: "s-new",
        title: "Nova sessão",
        createdAt: 2,
        updatedAt: 2,
        lastOpenedAt: 2,
      };
      project.sessions.unshift(made);
      return made;
    });
    await wd.navigate(server.url + "/");
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
    await wd.click(await wd.find(".sidebar__new"));
    await waitFor(
      () => server.calls.some((c) => c.command === "create_session"),
      "the new session",
    );
    await waitFor(
      () =>
        wd.execute(
          `return document.activeElement?.classList.contains("composer__input") ?? false;`,
        ),
      "the composer to take the focus",
    );
    // Typed while the new session opens: it stays in the field and goes with the new session.
    await wd.type(await wd.find(".composer__input"), "primeira ");
    await waitFor(
      () =>
        server.calls.some(
          (c) => c.command === "load_session_messages" && c.args.sessionId === "s-new",
        ),
      "the new session to open",
    );
    // Until the new session's agent starts, "pronto" is still the previous session's.
    await waitFor(() => {
      const opened = server.calls.findIndex(
        (c) => c.command === "load_session_messages" && c.args.sessionId === "s-new",
      );
      return server.calls.slice(opened + 1).some((c) => c.command === "start_ruvo_session");
    }, "the new session's agent to start");
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the new session to be ready",
    );
    await wd.type(await wd.find(".composer__input"), "ideia" + ENTER);
    await waitFor(
      () =>
        server.calls.some(
          (c) =>
            c.command === "write_ruvo_frame" &&
            c.args.frame.type === "prompt" &&
            c.args.frame.message === "primeira ideia",
        ),
      "the prompt",
    );
    // Focus stayed with the composer through the opening; Tab goes on from there, not from the sidebar.
    await press(wd, TAB);
    assert.equal(await wd.execute(`return !!document.activeElement?.closest(".sidebar");`), false);
  });

  test("a failed reading: the banner's cause line and the connection card show the status detail", async () => {
    await server?.close();
    server = await startTestServer({ webDir: WEB, mode: "desktop" });
    playSession(server);
    // An agent without the history command: it refuses get_messages in its own words, naming a
    // path too long for one line.
    const LONG_PATH = `/tmp/${"pasta_muito_longa".repeat(30)}/sessao.jsonl`;
    server.handle("write_ruvo_frame", ({ frame: f, runtimeGeneration }) => {
      const answer = (body) =>
        server.emit("ruvo://frame", {
          type: "response",
          id: f.id,
          command: f.type,
          runtimeGeneration: runtimeGeneration ?? 7,
          ...body,
        });
      setTimeout(() => {
        if (f.type === "get_state")
          answer({
            success: true,
            data: { sessionId: "a", sessionFile: "/tmp/demo/a.jsonl", isStreaming: false },
          });
        else answer({ success: false, error: `${f.type}: unknown command in ${LONG_PATH}` });
      }, 5);
      return null;
    });
    await wd.navigate(server.url + "/");
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "erro";`),
      "the failed reading",
    );
    const detail = await wd.execute(
      `return document.querySelector(".failure-banner details pre").textContent;`,
    );
    assert.match(detail, /^Falha ao carregar a sessão: .*get_messages: unknown command/);
    const banner = await wd.execute(
      `return document.querySelector(".failure-banner").textContent;`,
    );
    assert.match(banner, /Falha da sessão Ruvo/);
    const cause = detail.slice("Falha ao carregar a sessão:".length).trim();
    assert.ok(banner.includes(`Causa: ${Array.from(cause).slice(0, 239).join("")}…`), banner);
    await wd.execute(`document.querySelector(".status-bar__agent").click();`);
    await waitFor(
      () => wd.execute(`return document.querySelector(".connection-card")?.textContent ?? null;`),
      "the connection card",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".connection-card__detail").textContent;`),
      detail,
    );
    // Shown as it is: no second copy under "Detalhes técnicos".
    assert.equal(
      await wd.execute(`return document.querySelector(".connection-card details");`),
      null,
    );
    // The long path wraps inside the card and the banner.
    for (const box of [".connection-card", ".failure-banner"])
      assert.ok(
        await wd.execute(
          `const e = document.querySelector(arguments[0]); return e.scrollWidth <= e.clientWidth;`,
          box,
        ),
        `${box} holds its text`,
      );
  });
});
