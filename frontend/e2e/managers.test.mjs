// The MCP, skill and pipeline managers and the "Skills e MCP" card in WebKitGTK against the
// test server's fake host: an import where every candidate exists, the credentials
// confirmation, the project scope without a project, the MCP prompts and their output, the
// card applying the newer of two answers, and an update's installed digest in the request.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24" node --test frontend/e2e/managers.test.mjs
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import {
  clickLabelled,
  textOf,
  waitFor,
  reloadPage,
  startMiniBrowser,
} from "../../tests/e2e/webdriver.mjs";
import { playSession } from "./agentSession.mjs";
import { startTestServer } from "./server.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const WEB = process.env.VELMO_WEB_DIR || join(FRONTEND, "..", "web");
const NO_AGENT = { available: false, binary: null, version: null, currentDir: "/", error: null };
const EMPTY_MCP = { servers: [], warnings: [], userConfigPath: "/home/u/.ruvo/mcp.json" };

const candidate = (name, p = {}) => ({
  name,
  transport: "stdio",
  hasCredentials: false,
  compatible: true,
  alreadyExists: false,
  ...p,
});

/** Sets an input's value as typing would. */
const typeInto = (wd, css, value) =>
  wd.execute(
    `const el = document.querySelector(arguments[0]);
     el.value = arguments[1]; el.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
    css,
    value,
  );

/** Sets the value of the field whose label reads `label`. */
const typeLabelled = (wd, label, value) =>
  wd.execute(
    `const f = [...document.querySelectorAll(".managers__field")].find((l) => l.querySelector("span")?.textContent === arguments[0]);
     const el = f.querySelector("input, textarea");
     el.value = arguments[1]; el.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
    label,
    value,
  );

async function showCard(wd) {
  const present = () => wd.execute(`return !!document.querySelector(".integrations");`);
  if (!(await present())) assert.ok(await clickLabelled(wd, ".top-bar__panel"));
  await waitFor(present, "the Skills e MCP card");
}

const isDisabled = (wd, css, label) =>
  wd.execute(
    `return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1])?.disabled ?? null;`,
    css,
    label,
  );

const callsOf = (server, command) => server.calls.filter((c) => c.command === command);

describe("managers in WebKitGTK", { timeout: 300_000 }, () => {
  let wd;
  const servers = [];

  before(async () => {
    assert.ok(existsSync(join(WEB, "index.html")), `no build in ${WEB}: run npm run build`);
    wd = await startMiniBrowser({ width: 1600, height: 1000 });
  });

  after(async () => {
    await wd?.quit();
    for (const s of servers) await s.close();
  });

  async function open(setup, { agent = false, answer } = {}) {
    const server = await startTestServer({ webDir: WEB, mode: "desktop" });
    servers.push(server);
    server.handle("list_mcp_servers", () => EMPTY_MCP);
    server.handle("list_ruvo_skills", () => []);
    server.handle("list_pipeline_programs", () => []);
    if (agent) playSession(server, { answer });
    else {
      server.handle("probe_ruvo", () => NO_AGENT);
      server.handle("sync_all_ruvo_sessions", () => ({}));
      server.handle("ensure_default_project", () => "/tmp/velmo");
      server.handle("list_catalog", () => ({ projects: [], projectCount: 0, sessionCount: 0 }));
    }
    setup?.(server);
    await wd.navigate(server.url + "/");
    await reloadPage(wd, ".status-bar", "localStorage.clear()");
    return server;
  }

  async function openDialog(id) {
    assert.ok(await clickLabelled(wd, ".sidebar__settings"), "no Configurações button");
    await waitFor(() => textOf(wd, ".settings-hub"), "the hub");
    assert.ok(await clickLabelled(wd, ".settings-hub__tab", "Integrações"));
    assert.ok(await clickLabelled(wd, `[data-dialog="${id}"]`));
    await waitFor(() => textOf(wd, ".modal.managers"), `the ${id} dialog`);
  }

  test("an import where every candidate exists selects nothing; credentials ask first", async () => {
    let existing = true;
    const server = await open((s) => {
      s.handle("preview_external_mcp_import", ({ request }) => ({
        sourcePath: "/home/u/.codex/config.toml",
        targetPath: "/home/u/.ruvo/mcp.json",
        candidates: existing
          ? [candidate("a", { alreadyExists: true }), candidate("b", { alreadyExists: true })]
          : [candidate("plain"), candidate("keys", { hasCredentials: true })],
        echo: request,
      }));
      s.handle("import_external_mcp_servers", ({ request }) => ({
        imported: request.names,
        skipped: [],
        configPath: "/home/u/.ruvo/mcp.json",
      }));
    });
    await openDialog("mcp");
    assert.ok(await clickLabelled(wd, ".managers__tab", "Importar"));
    await typeInto(wd, "#velmo-managers-source", "~/.codex/config.toml");
    assert.ok(await clickLabelled(wd, ".managers button", "Ler arquivo"));
    await waitFor(() => textOf(wd, ".managers__candidates"), "the preview");
    assert.equal(
      await wd.execute(
        `return document.querySelectorAll(".managers__candidates input:checked").length;`,
      ),
      0,
    );
    assert.equal(await isDisabled(wd, ".managers button", "Importar selecionados"), true);
    assert.match(await textOf(wd, ".managers__candidates"), /já existe no destino/);

    existing = false;
    assert.ok(await clickLabelled(wd, ".managers button", "Ler arquivo"));
    await waitFor(
      async () => (await textOf(wd, ".managers__candidates"))?.includes("keys"),
      "the second preview",
    );
    assert.ok(await clickLabelled(wd, ".managers button", "Importar selecionados"));
    await waitFor(() => textOf(wd, ".managers__confirm"), "the credentials confirmation");
    assert.ok(await clickLabelled(wd, ".managers__confirm button", "Cancelar"));
    assert.equal(callsOf(server, "import_external_mcp_servers").length, 0);
    assert.ok(await clickLabelled(wd, ".managers button", "Importar selecionados"));
    assert.ok(await clickLabelled(wd, ".managers__confirm button", "Importar referências"));
    const sent = await waitFor(
      () => callsOf(server, "import_external_mcp_servers")[0],
      "the import",
    );
    assert.deepEqual(sent.args.request.names, ["plain", "keys"]);
    assert.equal(sent.args.request.scope, "user");
    await waitFor(
      async () => (await textOf(wd, ".managers__success"))?.startsWith("2 MCP(s) importado(s)"),
      "the result",
    );
  });

  test("without a project the project scope is disabled and the form saves for the user", async () => {
    const server = await open((s) => s.handle("save_mcp_server", () => ({ configPath: "/c" })));
    await openDialog("mcp");
    assert.ok(await clickLabelled(wd, ".managers__tab", "Adicionar MCP"));
    assert.equal(
      await wd.execute(
        `return document.querySelector(".managers__form select option[value=project]").disabled;`,
      ),
      true,
    );
    assert.equal(await isDisabled(wd, ".managers button", "Cadastrar MCP"), true);
    await typeLabelled(wd, "Nome do servidor", "docs");
    await typeLabelled(wd, "Timeout · ms", "1.5");
    await typeLabelled(wd, "Comando", "npx");
    assert.ok(await clickLabelled(wd, ".managers button", "Cadastrar MCP"));
    const saved = await waitFor(() => callsOf(server, "save_mcp_server")[0], "the save");
    assert.equal(saved.args.request.scope, "user");
    assert.equal(saved.args.request.projectPath, null);
    assert.equal("timeout" in saved.args.request, false);
  });

  test("the MCP prompts: the output shows under the agent's result, disabled during a turn", async () => {
    let agent;
    const server = await open(null, {
      agent: true,
      answer: (f, a) => {
        agent = a;
        if (f.type !== "prompt") return;
        a.respond(f, null);
        if (f.message === "/mcp list")
          a.frame({ type: "command_output", output: "docs: conectado (3 ferramentas)" });
      },
    });
    await waitFor(
      () => wd.execute(`return !!document.querySelector(".composer textarea");`),
      "the composer",
    );
    await openDialog("mcp");
    await waitFor(
      () => isDisabled(wd, ".managers button", "Listar no Ruvo").then((d) => d === false),
      "the prompt button",
    );
    assert.ok(await clickLabelled(wd, ".managers button", "Listar no Ruvo"));
    await waitFor(
      async () => (await textOf(wd, ".managers__output"))?.includes("docs: conectado"),
      "the agent's output",
    );
    assert.match(await textOf(wd, ".managers__output h3"), /Resultado do Ruvo/);
    agent.frame({ type: "agent_start" });
    agent.frame({ type: "turn_start" });
    await waitFor(
      () => isDisabled(wd, ".managers button", "Recarregar MCPs"),
      "disabled in a turn",
    );
    assert.equal(await isDisabled(wd, ".managers button", "Listar no Ruvo"), true);
    assert.ok(server.calls.some((c) => c.command === "write_ruvo_frame"));
  });

  test("an update-available skill is pre-selected and its installed digest is sent", async () => {
    const server = await open((s) => {
      s.handle("preview_skill_import", () => ({
        sourcePath: "/home/u/.claude/skills",
        targetPath: "/home/u/.ruvo/skills",
        pack: null,
        candidates: [
          {
            name: "Revisão",
            description: "<img src=x onerror=alert(1)>texto",
            folderName: "review",
            compatible: true,
            alreadyInstalled: true,
            updateStatus: "update-available",
            installedVersion: "1.0",
            expectedInstalledSha256: "a".repeat(64),
            sha256: "b".repeat(64),
            licenseFiles: ["LICENSE"],
            sourceLicenseFiles: [],
          },
          {
            name: "Local",
            description: "",
            folderName: "local",
            compatible: true,
            alreadyInstalled: true,
            updateStatus: "local-changes",
            licenseFiles: [],
            sourceLicenseFiles: [],
          },
        ],
      }));
      s.handle("import_skills", () => ({
        imported: [],
        updated: ["review"],
        skipped: [],
        targetPath: "/t",
      }));
    });
    await openDialog("skills");
    assert.ok(await clickLabelled(wd, ".managers__tab", "Importar skills"));
    await typeInto(wd, "#velmo-managers-source", "~/.claude/skills");
    assert.ok(await clickLabelled(wd, ".managers button", "Escanear"));
    await waitFor(() => textOf(wd, ".managers__candidates"), "the preview");
    assert.deepEqual(
      await wd.execute(
        `return [...document.querySelectorAll(".managers__candidates input")].map((i) => [i.checked, i.disabled]);`,
      ),
      [
        [true, false],
        [false, true],
      ],
    );
    assert.equal(await wd.execute(`return document.querySelectorAll(".managers img").length;`), 0);
    assert.ok(await clickLabelled(wd, ".managers button", "Importar / atualizar"));
    const sent = await waitFor(() => callsOf(server, "import_skills")[0], "the import");
    assert.deepEqual(sent.args.request.folderNames, ["review"]);
    assert.deepEqual(sent.args.request.expectedInstalledSha256, { review: "a".repeat(64) });
    assert.deepEqual(sent.args.request.expectedSha256, { review: "b".repeat(64) });
  });

  test("the card applies the newer of two answers that arrive in reverse order", async () => {
    let n = 0;
    const skill = (name) => ({
      name,
      description: "",
      folderName: name,
      scope: "user",
      path: "/x",
      enabled: true,
      imported: false,
      licenseFiles: [],
      rollbackAvailable: false,
    });
    await open((s) =>
      s.handle("list_ruvo_skills", () => {
        const mine = ++n;
        return new Promise((r) =>
          setTimeout(() => r([skill(mine === 1 ? "antiga" : "nova")]), mine === 1 ? 600 : 10),
        );
      }),
    );
    await showCard(wd);
    assert.ok(await clickLabelled(wd, ".integrations__toggle"));
    // The second request leaves only after the first arrived, so the slow answer is the older one.
    await waitFor(() => n >= 1, "the first request");
    assert.ok(await clickLabelled(wd, ".integrations button", "Atualizar"));
    await waitFor(() => n >= 2, "two requests");
    await new Promise((r) => setTimeout(r, 900));
    assert.equal(await textOf(wd, ".integrations__name"), "nova");
  });
});
