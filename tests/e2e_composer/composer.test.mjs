// The composer in the real velmo window with the conversational stand-in agent: a file dragged
// from another application onto the window becomes an attachment, and the agent receives its
// text in the prompt. Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the
// executable and VELMO_DRAG_SOURCE the drag source window (tests/e2e/drag_source.cpp).
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chatAgentEnv,
  dragFileOntoWindow,
  makeSandbox,
  waitFor,
  WebDriver,
} from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const DRAG_SOURCE = process.env.VELMO_DRAG_SOURCE;
const ENTER = "\uE007";

const conversationStatus = (wd) =>
  wd
    .execute(
      `const c = document.querySelector(".conversation"); return c ? c.dataset.status : null;`,
    )
    .catch(() => null);
const chips = (wd) =>
  wd.execute(
    `return [...document.querySelectorAll(".composer__attachments [data-attachment-name]")].map((e) => e.dataset.attachmentName);`,
  );

// The user messages the stand-in agent keeps in its session files, in order.
function agentPrompts(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((f) => f.endsWith(".jsonl"))
    .flatMap((f) => readFileSync(join(dir, f), "utf8").split("\n"))
    .filter((l) => l.trim())
    .map((l) => JSON.parse(l))
    .filter((e) => e.type === "message" && e.message.role === "user")
    .map((e) => e.message.content);
}

describe("composer in the real window", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;
  let env;
  let agentDir;

  before(() => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    assert.ok(
      DRAG_SOURCE && existsSync(DRAG_SOURCE),
      "VELMO_DRAG_SOURCE must name the built drag source",
    );
    sandbox = makeSandbox("velmo-e2e-composer-");
    agentDir = join(sandbox.root, "agent-sessions");
    env = chatAgentEnv(sandbox, agentDir);
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  test("a file dragged onto the window is attached and its text reaches the agent", async () => {
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await waitFor(
      async () => (await conversationStatus(wd)) === "pronto",
      "the session to be ready",
    );

    const file = join(sandbox.root, "notas.txt");
    writeFileSync(file, "linha um\nlinha dois — com acento");
    await dragFileOntoWindow(
      wd,
      DRAG_SOURCE,
      file,
      async () => (await chips(wd)).length > 0,
      "the dropped file's chip",
    );
    assert.deepEqual(await chips(wd), ["notas.txt"]);
    assert.equal(await wd.execute(`return document.querySelector(".composer__error");`), null);

    await wd.type(await wd.find(".composer__input"), "Leia o anexo" + ENTER);
    const expected =
      "Leia o anexo\n\nArquivo anexado: notas.txt\n\n~~~~txt\nlinha um\nlinha dois — com acento\n~~~~";
    await waitFor(() => agentPrompts(agentDir).length > 0, "the agent to receive the prompt");
    assert.deepEqual(agentPrompts(agentDir), [expected]);
    await waitFor(
      async () => (await chips(wd)).length === 0,
      "the chip to go once the prompt was taken",
    );
  });
});
