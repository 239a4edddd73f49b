// The settings hub in the real velmo window with the conversational stand-in agent and a
// private data folder, driven through WebKitWebDriver: "Verificar" shows the version of the
// executable it was given, the font scale survives a restart, and each category of the hub is
// read back from the X display into VELMO_E2E_ARTIFACTS (default: the working folder).
// Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();

const click = (wd, css, label) =>
  wd.execute(
    `const [css, label] = arguments;
     const el = [...document.querySelectorAll(css)].find((e) => label == null || e.textContent.trim() === label || e.getAttribute("aria-label") === label);
     if (!el) return false; el.click(); return true;`,
    css,
    label,
  );
const text = (wd, css) => wd.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);
const fontScale = (wd) => wd.execute(`return getComputedStyle(document.documentElement).getPropertyValue("--ui-font-scale").trim();`);

describe("settings hub in the real window", { timeout: 300_000 }, () => {
  let wd;
  let sandbox;
  let env;

  before(() => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-settings-");
    const agent = join(sandbox.root, "ruvo");
    writeFileSync(agent, `#!/bin/sh\nexec '${process.execPath}' '${resolve(HERE, "../e2e_session/chat-agent.mjs")}' "$@"\n`, { mode: 0o755 });
    env = { ...sandbox.env, HOME: sandbox.root, RUVO_BINARY: agent, CHAT_AGENT_DIR: join(sandbox.root, "agent-sessions") };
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
    await waitFor(async () => (await text(wd, ".status-bar__agent"))?.includes("pronto"), "the default session to be ready", 60_000);
  }

  test("Verificar shows the version of the given executable; the font scale survives a restart; the categories are read back", async () => {
    await launch();
    assert.ok(await click(wd, ".sidebar__settings", "Configurações"));
    await waitFor(() => text(wd, ".settings-hub"), "the hub");
    for (const [label, name] of [["Geral", "geral"], ["Privacidade", "privacidade"], ["Integrações", "integracoes"], ["Conexão e dados", "conexao"], ["Sobre o Velmo", "sobre"]]) {
      assert.ok(await click(wd, ".settings-hub__tab", label));
      await waitFor(async () => (await text(wd, ".settings-hub__tab--on")) === label, label);
      await wd.screenshot(join(ARTIFACTS, `settings-${name}.png`));
    }

    // Connected: the path is locked. Ended: "Verificar" probes the path typed.
    assert.ok(await click(wd, ".settings-hub__tab", "Conexão e dados"));
    assert.equal(await wd.execute(`return document.querySelector(".settings__verify").disabled;`), true);
    await wd.execute(`document.querySelector(".modal__close").click();`);
    assert.ok(await click(wd, ".status-bar__agent"));
    assert.ok(await waitFor(() => click(wd, ".connection-card button", "Encerrar sessão"), "the card's end button"));
    await waitFor(async () => !(await text(wd, ".status-bar__agent"))?.includes("pronto"), "the session to end");
    assert.ok(await click(wd, ".connection-card button", "Configurações de conexão e modelos"));
    await waitFor(async () => (await text(wd, ".settings-hub__tab--on")) === "Conexão e dados", "the hub on its last category");
    assert.ok(await waitFor(() => wd.execute(`return !document.querySelector(".settings__verify").disabled;`), "Verificar to be enabled"));
    await click(wd, ".settings__verify");
    const result = await waitFor(() => text(wd, ".settings__result"), "the check's result");
    assert.match(result, /0\.0\.1-chat/);

    await click(wd, ".settings-hub__tab", "Integrações");
    await click(wd, ".settings__tools button", "Aparência");
    await waitFor(() => text(wd, ".appearance"), "the appearance dialog");
    await click(wd, ".appearance__increase");
    await click(wd, ".appearance__increase");
    assert.equal(await fontScale(wd), "1.2");
    await wd.screenshot(join(ARTIFACTS, "settings-aparencia.png"));

    await wd.quit();
    wd = null;
    await launch();
    assert.equal(await fontScale(wd), "1.2");
  });
});
