// Typing into the composer of the real velmo window while the stand-in agent streams a reply into
// a long session: every key reaches the field once and in order. The page notes the field's
// value at every animation frame and at every input event; each must be a prefix of what was
// typed so far, growing, and the field and the stored draft end as the whole text. Needs a build
// with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const ENTER = "\uE007";
// Accents, spaces and punctuation, typed in chunks of one WebDriver command each.
const CHUNKS = [
  "Depois ",
  "disso, ",
  "verifique ",
  "a função ",
  "de soma ",
  "e também ",
  "a ação ",
  "de subtração; ",
  "obrigado!",
];
const TYPED = CHUNKS.join("");

describe("typing into the composer during a streamed reply", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;

  before(() => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-typing-");
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  test("no key is lost or shown out of order", async () => {
    const env = { ...chatAgentEnv(sandbox), CHAT_AGENT_HISTORY: "2000", CHAT_AGENT_STEP_MS: "400" };
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await waitFor(
      () =>
        wd.execute(
          `return document.querySelector(".conversation")?.dataset.status === "pronto" && document.querySelectorAll(".message").length > 0;`,
        ),
      "the long session to be ready",
      120_000,
    );
    const input = await wd.find(".composer__input");
    // A run whose answer streams word by word.
    await wd.type(input, "três passos" + ENTER);
    const streamed = () =>
      wd.execute(`const m = [...document.querySelectorAll('.message[data-role="assistant"]')].at(-1);
                  return m && m.textContent.startsWith("A soma") ? m.textContent : null;`);
    const atStart = await waitFor(streamed, "the reply to start streaming");

    await wd.execute(`const el = document.querySelector(".composer__input");
      const seen = (window.__seen = []);
      el.addEventListener("input", () => seen.push(el.value));
      const frame = () => { seen.push(el.value); if (!window.__stopSeen) requestAnimationFrame(frame); };
      requestAnimationFrame(frame);`);
    let expected = "";
    for (const chunk of CHUNKS) {
      await wd.type(input, chunk);
      expected += chunk;
      assert.equal(
        await wd.execute(`return document.querySelector(".composer__input").value;`),
        expected,
      );
    }
    const atEnd = await streamed();
    assert.notEqual(atEnd, atStart, "the reply went on streaming while the keys were typed");

    const seen = await wd.execute(`window.__stopSeen = true; return window.__seen;`);
    let longest = "";
    for (const value of seen) {
      assert.ok(TYPED.startsWith(value), `the field showed ${JSON.stringify(value)}`);
      assert.ok(
        value.length >= longest.length,
        `the field went back from ${JSON.stringify(longest)} to ${JSON.stringify(value)}`,
      );
      longest = value;
    }
    assert.equal(longest, TYPED);
    // The draft is stored as typed, without the field having to lose focus or the session change.
    await waitFor(
      () =>
        wd.execute(
          `const d = JSON.parse(localStorage.getItem("ruvo-roruvo.session-drafts.v1") || "{}");
                        return Object.values(d).includes(arguments[0]);`,
          TYPED,
        ),
      "the draft to be stored",
    );
    await waitFor(
      () =>
        wd.execute(`return document.querySelector(".conversation")?.dataset.status === "pronto";`),
      "the run to end",
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".composer__input").value;`),
      TYPED,
    );
  });
});
