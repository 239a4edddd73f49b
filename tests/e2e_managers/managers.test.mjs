// The managers in the real velmo window with the conversational stand-in agent and a private
// HOME, driven through WebKitWebDriver: what each dialog does is read back from the files on
// disk and the stand-in's log; the dialogs and the card are kept as screenshots in
// VELMO_E2E_ARTIFACTS (default: the working folder) at 1600×1000 and 760×560.
// Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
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

const typeLabelled = (wd, label, value) =>
  wd.execute(
    `const f = [...document.querySelectorAll(".managers__field")].find((l) => (l.querySelector("span, label")?.textContent ?? "") === arguments[0]);
     const el = f.querySelector("input, textarea");
     el.value = arguments[1]; el.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
    label,
    value,
  );
const success = (wd) => textOf(wd, ".managers__success");
const waitSuccess = (wd, what, match) =>
  waitFor(async () => {
    const error = await textOf(wd, ".managers__error");
    if (error) throw new Error(`${what}: ${error}`);
    return (await success(wd))?.match(match);
  }, what);

// Each mark of the MCP candidates: its text, whether the separator drawn before it can be seen
// (inside the row's clip) and whether another item precedes it on its line.
const candidateMarks = (wd) =>
  wd.execute(`return [...document.querySelectorAll(".managers__marked")].flatMap((box) => {
    const clip = box.getBoundingClientRect();
    const items = [...box.querySelector(".managers__marks").children].map((el) => [el, el.getBoundingClientRect()]);
    return items.filter(([el]) => el.classList.contains("managers__mark")).map(([el, r]) => ({
      text: el.textContent,
      separatorShown: r.left - parseFloat(getComputedStyle(el, "::before").width) >= clip.left - 0.5,
      follows: items.some(([o, q]) => o !== el && q.right <= r.left + 0.5 && q.top < r.bottom && q.bottom > r.top),
    }));
  });`);

// A separator shows between two items of a line and never opens one.
async function assertSeparators(wd, { wrapped }) {
  const marks = await candidateMarks(wd);
  assert.ok(marks.length > 0, "no marks");
  for (const mark of marks) assert.equal(mark.separatorShown, mark.follows, JSON.stringify(mark));
  if (wrapped)
    assert.ok(
      marks.some((mark) => !mark.follows),
      "no mark opens a line",
    );
}

function findFiles(dir, name, out = []) {
  if (!existsSync(dir)) return out;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) findFiles(p, name, out);
    else if (e.name.startsWith(name)) out.push(p);
  }
  return out;
}

describe("managers in the real window", { timeout: 840_000 }, () => {
  let wd;
  let sandbox;
  let env;

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-managers-");
    env = {
      ...chatAgentEnv(sandbox),
      CHAT_AGENT_LOG: join(sandbox.root, "frames.log"),
    };
    mkdirSync(ARTIFACTS, { recursive: true });
    writeFileSync(
      join(sandbox.root, "claude.json"),
      JSON.stringify({
        mcpServers: {
          "from-json": { command: "node", args: ["server.js"] },
          // Refused by its name; it still says that it names credentials.
          "web/search": { command: "npx", env: { SEARCH_TOKEN: "x" } },
        },
      }),
    );
    writeFileSync(
      join(sandbox.root, "codex.toml"),
      '[mcp_servers.from-toml]\ncommand = "uvx"\nargs = ["tool"]\n',
    );
    writeFileSync(
      join(sandbox.root, "program.json"),
      JSON.stringify({
        id: "fix-bug",
        name: "Corrigir bug",
        description: "Reproduz e corrige",
        limits: { maxCycles: 3, maxDurationSeconds: 600, maxDelegations: 1 },
        steps: [
          { id: "a", promptTemplate: "Reproduza {{objective}}", validators: ["npm test"] },
          { id: "b", promptTemplate: "Corrija" },
        ],
      }),
    );
    wd = await WebDriver.start({ binary: BINARY, env });
    await wd.waitForApp();
    await wd.setWindowRect({ x: 0, y: 0, width: 1600, height: 1000 });
    await waitFor(
      async () => (await textOf(wd, ".status-bar__agent"))?.includes("pronto"),
      "the default session to be ready",
    );
  });

  after(async () => {
    if (wd) await wd.quit();
    if (sandbox) sandbox.cleanup();
  });

  async function openDialog(id) {
    if (await textOf(wd, ".modal.managers"))
      await wd.execute(`document.querySelector(".modal.managers .modal__close").click();`);
    const visible = () =>
      wd.execute(`return !!document.querySelector(".sidebar__settings")?.offsetParent;`);
    if (!(await visible())) await clickLabelled(wd, "[data-sidebar-toggle]");
    await waitFor(visible, "the settings button");
    assert.ok(await clickLabelled(wd, ".sidebar__settings", "Configurações"));
    await waitFor(() => textOf(wd, ".settings-hub"), "the hub");
    assert.ok(await clickLabelled(wd, ".settings-hub__tab", "Integrações"));
    assert.ok(await clickLabelled(wd, `[data-dialog="${id}"]`));
    await waitFor(() => textOf(wd, ".modal.managers"), `the ${id} dialog`);
  }

  const userMcp = async () => {
    const path = await wd.executeAsync(
      `const done = arguments[0]; window.__VELMO_HOST__.invoke("list_mcp_servers", { request: { binary: null, projectPath: null } }).then((r) => done(r.userConfigPath), (e) => done(String(e)));`,
    );
    return {
      path,
      read: () => (existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {}),
    };
  };

  test("MCP: save, switch and remove change the user mcp.json; JSON and TOML imports", async () => {
    await openDialog("mcp");
    await wd.screenshot(join(ARTIFACTS, "managers-mcp-1600.png"));
    assert.ok(await clickLabelled(wd, ".managers__tab", "Adicionar MCP"));
    await typeLabelled(wd, "Nome do servidor", "docs");
    await wd.execute(
      `const s = document.querySelectorAll(".managers__form select")[0]; s.value = "user"; s.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await typeLabelled(wd, "Comando", "node");
    await typeLabelled(wd, "Argumentos · um por linha", "server.js\n--port\n");
    await wd.screenshot(join(ARTIFACTS, "managers-mcp-add-1600.png"));
    assert.ok(await clickLabelled(wd, ".managers button", "Cadastrar MCP"));
    await waitSuccess(wd, "the save", /MCP cadastrado/);
    const mcp = await userMcp();
    assert.deepEqual(mcp.read().mcpServers.docs.args, ["server.js", "--port"]);

    await waitFor(() => clickLabelled(wd, ".managers__card button", "Desativar"), "the switch");
    await waitSuccess(wd, "the switch", /docs: desativado\./);
    assert.notDeepEqual(mcp.read().mcpServers.docs, undefined);
    const afterSwitch = JSON.stringify(mcp.read());
    assert.match(afterSwitch, /docs/);

    await waitFor(
      () => clickLabelled(wd, ".managers__card button", "Remover configuração"),
      "remove",
    );
    await waitFor(() => textOf(wd, ".managers__confirm"), "the confirmation");
    await wd.screenshot(join(ARTIFACTS, "managers-mcp-remove-1600.png"));
    assert.ok(await clickLabelled(wd, ".managers__confirm button", "Remover MCP"));
    await waitSuccess(wd, "the removal", /Configuração de docs removida\./);
    assert.equal(mcp.read().mcpServers?.docs, undefined);

    for (const [file, name] of [
      ["~/claude.json", "from-json"],
      ["~/codex.toml", "from-toml"],
    ]) {
      assert.ok(await clickLabelled(wd, ".managers__tab", "Importar"));
      await wd.execute(
        `const s = document.querySelector(".managers__form select"); s.value = "user"; s.dispatchEvent(new Event("change", { bubbles: true }));`,
      );
      await wd.execute(
        `const el = document.querySelector("#velmo-managers-source"); el.value = arguments[0]; el.dispatchEvent(new Event("input", { bubbles: true }));`,
        file,
      );
      assert.ok(await clickLabelled(wd, ".managers button", "Ler arquivo"));
      await waitFor(
        async () => (await textOf(wd, ".managers__candidates"))?.includes(name),
        `${file} preview`,
      );
      await wd.screenshot(join(ARTIFACTS, `managers-mcp-import-${name}.png`));
      if (name === "from-json") {
        const refused = await wd.execute(
          `return [...document.querySelectorAll(".managers__unavailable .managers__mark")].map((m) => m.textContent);`,
        );
        assert.equal(refused.length, 2);
        assert.match(refused[0], /^use um nome de MCP /);
        assert.equal(refused[1], "pode conter credenciais");
        await assertSeparators(wd, { wrapped: false });
      }
      assert.ok(await clickLabelled(wd, ".managers button", "Importar selecionados"));
      await waitSuccess(wd, `${file} import`, /1 MCP\(s\) importado\(s\)/);
      assert.ok(mcp.read().mcpServers[name], `${name} not in ${mcp.path}`);
    }
  });

  test("skills: the Brivo pack previews 18, imports with digests, and a switch renames SKILL.md; the development pack installs", async () => {
    await openDialog("skills");
    await wd.screenshot(join(ARTIFACTS, "managers-skills-1600.png"));
    await wd.execute(
      `const s = document.querySelector(".managers__packs select"); s.value = "user"; s.dispatchEvent(new Event("change", { bubbles: true }));`,
    );
    await waitFor(
      () =>
        wd.execute(
          `return [...document.querySelectorAll(".managers__pack button")].some((b) => b.textContent === "Adicionar pack" && !b.disabled);`,
        ),
      "the development pack's button",
    );
    assert.ok(await clickLabelled(wd, ".managers__pack button", "Adicionar pack"));
    await waitSuccess(wd, "the development pack", /adicionado em/);
    await waitFor(
      async () => (await textOf(wd, ".managers__pack button")) === "Já adicionado",
      "the pack state",
    );

    assert.ok(await clickLabelled(wd, ".managers button", "Revisar pack"));
    await waitSuccess(wd, "the Brivo review", /pronto\. Revise as skills/);
    assert.equal(
      await wd.execute(`return document.querySelectorAll(".managers__candidates li").length;`),
      18,
    );
    assert.equal(
      await wd.execute(
        `return document.querySelectorAll(".managers__candidates input:checked").length;`,
      ),
      18,
    );
    await wd.screenshot(join(ARTIFACTS, "managers-skills-brivo-1600.png"));
    assert.ok(await clickLabelled(wd, ".managers button", "Importar / atualizar"));
    await waitSuccess(wd, "the import", /18 skill\(s\) adicionadas/);
    await waitFor(
      async () =>
        (await wd.execute(`return document.querySelectorAll(".managers__card [title]").length;`)) >=
        18,
      "the digests",
    );
    await wd.screenshot(join(ARTIFACTS, "managers-skills-list-1600.png"));

    const before = findFiles(sandbox.root, "SKILL.md").length;
    assert.ok(await clickLabelled(wd, ".managers__card button", "Desativar até reativar"));
    await waitSuccess(wd, "the switch", /desativada\. A alteração vale/);
    const skillFiles = findFiles(sandbox.root, "SKILL.md");
    assert.equal(skillFiles.filter((f) => f.endsWith("/SKILL.md")).length, before - 1);
  });

  test("pipelines: a program is imported, listed and started in the agent", async () => {
    await openDialog("pipelines");
    assert.ok(await clickLabelled(wd, ".managers__tab", "Importar programa"));
    await wd.execute(
      `const el = document.querySelector("#velmo-managers-source"); el.value = "~/program.json"; el.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    assert.ok(await clickLabelled(wd, ".managers button", "Ler arquivo"));
    await waitFor(
      async () => (await textOf(wd, ".managers__body"))?.includes("Corrigir bug"),
      "the preview",
    );
    // A step's commands in the source are dropped by the import: none is offered as validation.
    const preview = await textOf(wd, ".managers__body");
    assert.match(preview, /Corrigir bug · Reproduz e corrige · 2 step\(s\) Adaptado: /);
    assert.match(preview, /campo desconhecido steps\[0\]\.validators ignorado/);
    assert.equal(await textOf(wd, ".managers__card code"), "steps[0].validators");
    assert.match(preview, /Sem comandos de validação automática\. Cada etapa concluída/);
    await wd.screenshot(join(ARTIFACTS, "managers-pipelines-import-1600.png"));
    assert.ok(await clickLabelled(wd, ".managers button", "Importar"));
    await waitSuccess(wd, "the import", /"Corrigir bug" importado em/);
    await waitFor(() => clickLabelled(wd, ".managers__card button", "Executar"), "the run button");
    await wd.execute(
      `const el = document.querySelector(".managers__run textarea"); el.value = "corrigir o login"; el.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    await wd.screenshot(join(ARTIFACTS, "managers-pipelines-run-1600.png"));
    assert.ok(await clickLabelled(wd, ".managers__run button", "Iniciar pipeline"));
    await waitSuccess(wd, "the start", /"Corrigir bug" iniciado na sessão Ruvo ativa\./);
    const objective = Buffer.from("corrigir o login").toString("base64");
    const log = () => readFileSync(env.CHAT_AGENT_LOG, "utf8");
    await waitFor(
      () => log().includes(`/roruvo-goal program start fix-bug --objective64=${objective}`),
      "the agent to receive the goal command",
    );
  });

  test("the card and the dialogs at 760×560", async () => {
    await wd.execute(`document.querySelector(".modal.managers .modal__close")?.click();`);
    const present = () => wd.execute(`return !!document.querySelector(".integrations");`);
    if (!(await present())) await clickLabelled(wd, ".top-bar__panel");
    await waitFor(present, "the card");
    await clickLabelled(wd, ".integrations__toggle");
    await waitFor(() => textOf(wd, ".integrations__section"), "the card's lists");
    await wd.screenshot(join(ARTIFACTS, "managers-card-1600.png"));
    await wd.setWindowRect({ x: 0, y: 0, width: 760, height: 560 });
    for (const id of ["mcp", "skills", "pipelines"]) {
      await openDialog(id);
      await waitFor(
        async () => !(await textOf(wd, ".managers__body"))?.includes("Lendo"),
        `the ${id} list`,
      );
      await wd.screenshot(join(ARTIFACTS, `managers-${id}-760.png`));
      // The import previews fit the narrow window too.
      const source = {
        mcp: ["Importar", "~/claude.json"],
        pipelines: ["Importar programa", "~/program.json"],
      }[id];
      if (source) {
        assert.ok(await clickLabelled(wd, ".managers__tab", source[0]));
        await wd.execute(
          `const el = document.querySelector("#velmo-managers-source"); el.value = arguments[0]; el.dispatchEvent(new Event("input", { bubbles: true }));`,
          source[1],
        );
        assert.ok(await clickLabelled(wd, ".managers button", "Ler arquivo"));
        await waitFor(
          () =>
            wd.execute(
              `return !!document.querySelector(".managers__candidates, .managers__validation");`,
            ),
          `the ${id} preview`,
        );
        // Drawn, not only in the document, before the window is read back.
        await wd.executeAsync(`requestAnimationFrame(() => requestAnimationFrame(arguments[0]));`);
        await wd.screenshot(join(ARTIFACTS, `managers-${id}-import-760.png`));
        if (id === "mcp") await assertSeparators(wd, { wrapped: true });
      }
      // The keyboard: Escape closes the dialog.
      await wd.execute(
        `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`,
      );
      await waitFor(
        () => wd.execute(`return !document.querySelector(".modal.managers");`),
        `the ${id} dialog to close`,
      );
    }
  });
});
