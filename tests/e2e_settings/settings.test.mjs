// The settings hub in the real velmo window with the conversational stand-in agent and a
// private data folder, driven through WebKitWebDriver: "Verificar" shows the version of the
// executable it was given, the font scale survives a restart, and each category of the hub is
// read back from the X display into VELMO_E2E_ARTIFACTS (default: the working folder).
// Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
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
  waitForLocalStorageOnDisk,
  WebDriver,
} from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();

const fontScale = (wd) =>
  wd.execute(
    `return getComputedStyle(document.documentElement).getPropertyValue("--ui-font-scale").trim();`,
  );

describe("settings hub in the real window", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;
  let env;

  before(() => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-settings-");
    env = chatAgentEnv(sandbox);
    mkdirSync(ARTIFACTS, { recursive: true });
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  async function launch() {
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    // The whole window inside the 1920×1080 screen, so the read-back has all of it.
    await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
    await waitFor(
      async () => (await textOf(wd, ".status-bar__agent"))?.includes("pronto"),
      "the default session to be ready",
    );
  }

  test("Verificar shows the version of the given executable; the font scale survives a restart; the categories are read back", async () => {
    await launch();
    assert.ok(await clickLabelled(wd, ".sidebar__settings", "Configurações"));
    await waitFor(() => textOf(wd, ".settings-hub"), "the hub");
    // The hub opens on its first tab, whose focus ring is drawn whole, not cut by the body's edge.
    const ring = await waitFor(
      () =>
        wd.execute(
          `const tab = document.querySelector(".settings-hub__tab");
           if (document.activeElement !== tab) return null;
           const s = getComputedStyle(tab);
           const out = parseFloat(s.outlineWidth) + parseFloat(s.outlineOffset);
           const t = tab.getBoundingClientRect();
           const b = document.querySelector(".settings-hub__body").getBoundingClientRect();
           return { top: t.top - out - b.top, left: t.left - out - b.left, ring: out };`,
        ),
      "the first tab to take the focus",
    );
    assert.ok(ring.ring > 0 && ring.top >= 0 && ring.left >= 0, JSON.stringify(ring));
    for (const [label, name] of [
      ["Geral", "geral"],
      ["Privacidade", "privacidade"],
      ["Integrações", "integracoes"],
      ["Conexão e dados", "conexao"],
      ["Sobre o Velmo", "sobre"],
    ]) {
      assert.ok(await clickLabelled(wd, ".settings-hub__tab", label));
      await waitFor(async () => (await textOf(wd, ".settings-hub__tab--on")) === label, label);
      await wd.screenshot(join(ARTIFACTS, `settings-${name}.png`));
    }

    // Connected: the path is locked. Ended: "Verificar" probes the path typed.
    assert.ok(await clickLabelled(wd, ".settings-hub__tab", "Conexão e dados"));
    assert.equal(
      await wd.execute(`return document.querySelector(".settings__verify").disabled;`),
      true,
    );
    await wd.execute(`document.querySelector(".modal__close").click();`);
    assert.ok(await clickLabelled(wd, ".status-bar__agent"));
    assert.ok(
      await waitFor(
        () => clickLabelled(wd, ".connection-card button", "Encerrar sessão"),
        "the card's end button",
      ),
    );
    await waitFor(
      async () => !(await textOf(wd, ".status-bar__agent"))?.includes("pronto"),
      "the session to end",
    );
    assert.ok(
      await clickLabelled(wd, ".connection-card button", "Configurações de conexão e modelos"),
    );
    await waitFor(
      async () => (await textOf(wd, ".settings-hub__tab--on")) === "Conexão e dados",
      "the hub on its last category",
    );
    assert.ok(
      await waitFor(
        () => wd.execute(`return !document.querySelector(".settings__verify").disabled;`),
        "Verificar to be enabled",
      ),
    );
    await clickLabelled(wd, ".settings__verify");
    const result = await waitFor(() => textOf(wd, ".settings__result"), "the check's result");
    assert.match(result, /0\.0\.1-chat/);

    await clickLabelled(wd, ".settings-hub__tab", "Integrações");
    await clickLabelled(wd, ".settings__tools button", "Aparência");
    await waitFor(() => textOf(wd, ".appearance"), "the appearance dialog");
    await clickLabelled(wd, ".appearance__increase");
    await clickLabelled(wd, ".appearance__increase");
    assert.equal(await fontScale(wd), "1.2");
    await wd.screenshot(join(ARTIFACTS, "settings-aparencia.png"));

    // The scale lives in local storage: the restart waits until it is on disk.
    await waitForLocalStorageOnDisk(wd, sandbox);
    await wd.quit();
    wd = null;
    await launch();
    assert.equal(await fontScale(wd), "1.2");
  });
});
