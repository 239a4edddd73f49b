// The error reports and the manual report dialog in the real velmo window of a build without a
// feedback service address: with both consents on, a failure of the page is queued redacted and
// nothing is sent; "Enviar relatório" stays disabled with its text; the phone dialog is not
// offered. Screenshots of the dialog at 1600×1000 and at the minimum 760×560 go to
// VELMO_E2E_ARTIFACTS (default: the working folder).
// Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable, VELMO_FAKE_RUVO
// the fake agent.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chatAgentEnv,
  clickLabelled,
  makeSandbox,
  textOf,
  waitFor,
  WebDriver,
} from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();
const QUEUE = "ruvo-studio:pending-error-reports:v1";

describe("feedback in the real window", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-feedback-");
    mkdirSync(ARTIFACTS, { recursive: true });
    wd = await WebDriver.start({ binary: BINARY, env: chatAgentEnv(sandbox) });
    await wd.waitForApp();
    await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
    await waitFor(() => textOf(wd, ".status-bar__report"), "the status bar");
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  const queue = async () =>
    JSON.parse((await wd.execute(`return localStorage.getItem(arguments[0]);`, QUEUE)) ?? "[]");

  test("with both consents on a failure is queued redacted and stays queued", async () => {
    await wd.execute(
      `localStorage.setItem("ruvo-studio:auto-error-reports:v1", "true");
       localStorage.setItem("ruvo-studio:anonymous-usage-metrics:v1", "true");
       setTimeout(() => { throw new Error("falhou em /home/ana/p com Bearer abc.def"); }, 0);`,
    );
    const [report] = await waitFor(
      async () => ((await queue()).length ? queue() : null),
      "the queue",
    );
    assert.equal(report.title, "Error: falhou em [LOCAL_PATH] com Bearer [REDACTED]");
    assert.match(report.description, /^Falha capturada automaticamente \(erro de interface\)\./);
    // Switching the consent on sends the queue at once where an address exists: here the
    // report must stay.
    await wd.executeAsync(
      `window.dispatchEvent(new CustomEvent("ruvo-auto-error-consent-change", { detail: true }));
       setTimeout(arguments[0], 0);`,
    );
    assert.equal((await queue()).length, 1);
    assert.equal(await textOf(wd, "button[aria-label='Celular']"), null);
  });

  test("the report dialog: send disabled with its text, Fechar and Escape close it", async () => {
    assert.ok(await clickLabelled(wd, ".status-bar__report", "Reportar problema"));
    await waitFor(() => textOf(wd, ".report-dialog"), "the dialog");
    assert.ok(
      (await textOf(wd, ".report-dialog")).includes(
        "O recebimento de relatórios ainda não foi ativado. Tente novamente mais tarde.",
      ),
    );
    assert.equal(
      await wd.execute(`return document.querySelector(".report-dialog .modal__primary").disabled;`),
      true,
    );
    await wd.screenshot(join(ARTIFACTS, "report-dialog-1600x1000.png"));
    assert.ok(await clickLabelled(wd, ".report-dialog .modal__actions button", "Fechar"));
    await waitFor(async () => (await textOf(wd, ".report-dialog")) === null, "Fechar to close");
    await wd.setWindowRect({ x: 0, y: 0, width: 760, height: 560 });
    assert.ok(await clickLabelled(wd, ".status-bar__report", "Reportar problema"));
    await waitFor(() => textOf(wd, ".report-dialog"), "the dialog again");
    await wd.execute(
      `document.querySelector(".report-dialog details").open = true;
       document.querySelector(".report-dialog__details summary").scrollIntoView();`,
    );
    await wd.screenshot(join(ARTIFACTS, "report-dialog-760x560.png"));
    await wd.execute(
      `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`,
    );
    await waitFor(async () => (await textOf(wd, ".report-dialog")) === null, "Escape to close");
    assert.equal(
      await wd.execute(`return document.activeElement?.classList.contains("status-bar__report");`),
      true,
      "focus went back to the button",
    );
  });
});
