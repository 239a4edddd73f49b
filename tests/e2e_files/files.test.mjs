// Project files in the real velmo window with the conversational stand-in agent and a private
// session bus holding a stand-in file manager: a project path in a message opens in the file
// manager, the project folder itself can be shown, and the composer's "@" index lists the
// project's files. Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable
// and VELMO_FILEMANAGER_RECORDER the stand-in (tests/files/filemanager_recorder.cpp).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const RECORDER = process.env.VELMO_FILEMANAGER_RECORDER;
const ENTER = "\uE007";

const conversationStatus = (wd) =>
  wd.execute(`const c = document.querySelector(".conversation"); return c ? c.dataset.status : null;`).catch(() => null);
const recorded = (file) => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : []);

describe("project files in the real window", { timeout: 300_000 }, () => {
  let wd;
  let sandbox;
  let bus;
  let fileManager;
  let calls;
  let workspace;

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    assert.ok(RECORDER && existsSync(RECORDER), "VELMO_FILEMANAGER_RECORDER must name the stand-in");
    sandbox = makeSandbox("velmo-e2e-files-");
    calls = join(sandbox.root, "file-manager-calls");
    bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
    let address = "";
    bus.stdout.on("data", (d) => (address += d));
    await waitFor(() => address.includes("\n"), "the private session bus");
    const busEnv = { DBUS_SESSION_BUS_ADDRESS: address.trim() };
    fileManager = spawn(RECORDER, [calls], { stdio: "ignore", env: { ...process.env, ...busEnv } });
    await waitFor(() => existsSync(`${calls}.ready`), "the stand-in file manager");
    // The default project's folder, made ahead of the app, holds the file the tests name.
    workspace = join(sandbox.data, "Workspace");
    mkdirSync(workspace, { recursive: true });
    writeFileSync(join(workspace, "notas.md"), "# Notas\n");
    wd = await WebDriver.start({ binary: BINARY, env: { ...chatAgentEnv(sandbox), ...busEnv } });
    await wd.waitForApp();
    await waitFor(async () => (await conversationStatus(wd)) === "pronto", "the session to be ready");
  });

  after(async () => {
    if (wd) await wd.quit();
    fileManager?.kill();
    bus?.kill();
    if (sandbox) sandbox.cleanup();
  });

  test("a project path in a message shows the file in the file manager", async () => {
    await wd.type(await wd.find(".composer__input"), "Veja `notas.md`" + ENTER);
    const button = await waitFor(
      () => wd.execute(`return [...document.querySelectorAll(".md-path")].some((b) => b.textContent === "notas.md");`),
      "the path button",
    );
    assert.ok(button);
    await wd.execute(`[...document.querySelectorAll(".md-path")].find((b) => b.textContent === "notas.md").click();`);
    await waitFor(() => recorded(calls).length > 0, "the file manager call");
    assert.deepEqual(recorded(calls), [`ShowItems file://${workspace}/notas.md`]);
  });

  test("the project folder itself is shown as a folder", async () => {
    const shown = await wd.invoke("open_project_location", { root: workspace });
    assert.equal(shown.ok, true, shown.message);
    await waitFor(() => recorded(calls).length > 1, "the second file manager call");
    assert.equal(recorded(calls)[1], `ShowFolders file://${workspace}`);
  });

  test("the composer's @ index offers the project's files", async () => {
    const input = await wd.find(".composer__input");
    await wd.type(input, "@no");
    const offered = await waitFor(async () => {
      const labels = await wd.execute(`return [...document.querySelectorAll(".composer__option-label")].map((e) => e.textContent);`);
      return labels.length ? labels : null;
    }, "the mention menu");
    assert.ok(offered.includes("notas.md"), JSON.stringify(offered));
  });
});
