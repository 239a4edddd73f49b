// The composer in WebKitGTK against the test server's fake host playing a
// small agent: a PDF picked through the file input has its text read by
// pdf.js inside the engine and reaches the agent in the prompt, and a reload
// in the middle of a send leaves the attempt unconfirmed, so the session
// refuses new sends until the user releases it.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/composer.test.mjs
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { waitFor, startMiniBrowser } from "../../tests/e2e/webdriver.mjs";
import { echoPrompt, playSession } from "./agentSession.mjs";
import { makePdf } from "./pdfFixture.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");
const ENTER = "\uE007";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const RELEASE = "Conferi · liberar reenvio";
const ATTEMPT_PENDING =
  "Há um envio anterior sem confirmação nesta sessão. Atualize o histórico e resolva esse envio antes de enviar outra mensagem.";

const promptFrames = (server) =>
  server.calls
    .filter((c) => c.command === "write_ruvo_frame" && c.args.frame.type === "prompt")
    .map((c) => c.args.frame);

const composerError = (wd) =>
  wd.execute(
    `const e = document.querySelector(".composer__error"); return e ? e.textContent : null;`,
  );
const chips = (wd) =>
  wd.execute(
    `return [...document.querySelectorAll(".composer__attachments [data-attachment-name]")].map((e) => e.dataset.attachmentName);`,
  );
const releaseButton = `return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(RELEASE)}) || null;`;

describe("composer in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  let scratch;
  const servers = [];

  before(async () => {
    assert.ok(
      existsSync(join(WEB, "index.html")),
      `no build in ${WEB}: run npm run build in frontend/`,
    );
    scratch = mkdtempSync(join(tmpdir(), "velmo-composer-"));
    wd = await startMiniBrowser();
  });

  after(async () => {
    await wd?.quit();
    for (const s of servers) await s.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  // A fresh server and page (so local storage starts empty: each server has its own origin).
  async function open() {
    const server = await startTestServer({ webDir: WEB, mode: "desktop" });
    servers.push(server);
    // While `acknowledge` is false a prompt is taken in and never answered, as when the
    // agent hangs or the window goes away mid-send; `unanswered` holds each one so left. The
    // agent decides a moment after the prompt arrived, so a test waits for that decision, not
    // for the arrival, before it changes `acknowledge`.
    const agent = { acknowledge: true, unanswered: [] };
    playSession(server, {
      answer: (f, a) => {
        if (f.type !== "prompt") return;
        if (agent.acknowledge) echoPrompt(f, a, { streamUpdate: false });
        else agent.unanswered.push(f);
      },
    });
    await wd.navigate(server.url + "/");
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the session to be ready",
    );
    return { server, agent };
  }

  test("a picked PDF's text is read by pdf.js in the engine and sent in the prompt; a broken one is refused", async () => {
    const { server } = await open();
    const broken = join(scratch, "quebrado.pdf");
    writeFileSync(broken, "%PDF-1.4 lixo");
    const good = join(scratch, "relatorio.pdf");
    writeFileSync(good, makePdf(["Relatorio trimestral de vendas", "Segunda pagina do anexo"]));

    await wd.type(await wd.find("input[type=file].composer__file"), broken);
    await waitFor(
      async () => (await composerError(wd))?.includes("quebrado.pdf"),
      "the broken PDF to be refused",
    );
    assert.equal(
      await composerError(wd),
      "quebrado.pdf não contém texto selecionável para anexar.",
    );
    assert.deepEqual(await chips(wd), []);

    await wd.type(await wd.find("input[type=file].composer__file"), good);
    await waitFor(async () => (await chips(wd)).includes("relatorio.pdf"), "the PDF chip");
    assert.deepEqual(await chips(wd), ["relatorio.pdf"]);

    await wd.type(await wd.find(".composer__input"), "Resuma o PDF" + ENTER);
    const [sent] = await waitFor(
      () => (promptFrames(server).length ? promptFrames(server) : null),
      "the prompt",
    );
    assert.equal(
      sent.message,
      [
        "Resuma o PDF",
        "",
        "Arquivo anexado: relatorio.pdf",
        "",
        "~~~~pdf",
        "[Página 1]",
        "Relatorio trimestral de vendas",
        "",
        "[Página 2]",
        "Segunda pagina do anexo",
        "~~~~",
      ].join("\n"),
    );
    assert.deepEqual(sent.images, []);
    // A delivered send takes its attachments with it.
    await waitFor(
      async () => (await chips(wd)).length === 0,
      "the chip to go once the prompt was taken",
    );
    // The worker ran from our bundle under the page's policy.
    assert.deepEqual(await wd.execute("return window.__cspViolations;"), []);
    assert.equal(promptFrames(server).length, 1);
  });

  test("a reload in the middle of a send blocks new sends in the session until the user releases it", async () => {
    const { server, agent } = await open();
    agent.acknowledge = false;
    await wd.type(await wd.find(".composer__input"), "primeira mensagem" + ENTER);
    await waitFor(() => agent.unanswered.length === 1, "the prompt to be left unanswered");
    assert.equal(promptFrames(server).length, 1);

    agent.acknowledge = true;
    await wd.execute(`window.__oldDocument = true; setTimeout(() => location.reload(), 0);`);
    await waitFor(
      () =>
        wd
          .execute(
            `return !window.__oldDocument && document.querySelector(".conversation")?.dataset.status === "pronto";`,
          )
          .catch(() => false),
      "the reloaded session to be ready",
    );
    await waitFor(() => wd.execute(releaseButton), "the unconfirmed-attempt notice");
    assert.match(
      await wd.execute("return document.body.textContent;"),
      /O envio anterior ficou sem confirmação/,
    );

    // The unconfirmed text is still there for the user to resolve against.
    assert.equal(
      await wd.execute(`return document.querySelector(".composer__input").value;`),
      "primeira mensagem",
    );

    // Another text is refused too, before anything is written.
    const input = await wd.find(".composer__input");
    await wd.execute(
      `const e = document.querySelector(".composer__input"); e.focus(); e.select();`,
    );
    await wd.type(input, "segunda mensagem");
    assert.equal(
      await wd.execute(`return document.querySelector(".composer__input").value;`),
      "segunda mensagem",
    );
    await wd.type(input, ENTER);
    await waitFor(async () => (await composerError(wd))?.includes(ATTEMPT_PENDING), "the refusal");
    assert.deepEqual(
      promptFrames(server).map((f) => f.message),
      ["primeira mensagem"],
    );
    // The refused text stays for the user.
    assert.equal(
      await wd.execute(`return document.querySelector(".composer__input").value;`),
      "segunda mensagem",
    );

    const release = await wd.execute(releaseButton);
    await wd.click(release[ELEMENT]);
    await waitFor(async () => !(await wd.execute(releaseButton)), "the notice to go");

    await wd.type(await wd.find(".composer__input"), ENTER);
    await waitFor(
      () =>
        wd.execute(
          `return [...document.querySelectorAll(".message")].some((m) => m.textContent === "Eco: segunda mensagem");`,
        ),
      "the released send's answer",
    );
    // Neither the unconfirmed text nor the refused one went out twice.
    assert.deepEqual(
      promptFrames(server).map((f) => f.message),
      ["primeira mensagem", "segunda mensagem"],
    );
  });
});
