// The screenshot tour of the real velmo window: every screen and dialog built so far, at
// 1600×1000, 1080×800 and 760×560 and at font scale 1.4, under the hardest names the screens
// take (a 100-character branch with 999 changes, a 200-character model id, the longest project
// name). At each stop the page's own geometry is read back: no two interactive controls of one
// layer overlap, no control is cut off by a clipping container or the window, and nothing
// scrolls sideways. Each stop's screenshot goes to VELMO_E2E_ARTIFACTS.
// Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable, VELMO_FAKE_RUVO
// the fake agent.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { chatAgentEnv, makeSandbox, textOf, waitFor, WebDriver } from "../e2e/webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const ARTIFACTS = process.env.VELMO_E2E_ARTIFACTS || process.cwd();
const BRANCH = "funcionalidade/" + "ramo-muito-comprido-".repeat(5).slice(0, 85);

const SIZES = [
  { name: "1600x1000", width: 1600, height: 1000, scale: 1 },
  { name: "1080x800", width: 1080, height: 800, scale: 1 },
  { name: "760x560", width: 760, height: 560, scale: 1 },
  { name: "1600x1000-140", width: 1600, height: 1000, scale: 1.4 },
  { name: "760x560-140", width: 760, height: 560, scale: 1.4 },
];

// Read in the page: what breaks the frame. Controls belong to the layer of their nearest
// floating ancestor (dialog, popover, drawer); two controls of one layer must not overlap.
// A control must lie inside every ancestor that clips without scrolling, and inside the window
// unless a scrolling ancestor holds it. Nothing but code and tab strips scrolls sideways.
const FAULTS = `
  const CONTROLS = "button, input:not([type=hidden]), select, textarea, a[href], [role=tab], [role=separator]";
  const LAYER = ".modal, .popover, .model-picker__popover, .connection-card, .shell__drawer, .menu, [role=dialog], [role=menu], [role=listbox]";
  const SIDEWAYS_OK = "pre, code, table, .files-editor__copy, .files-editor__input, .files-diff, .files-tabs, .tabs, [role=tablist], .hljs";
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return null;
    const s = getComputedStyle(el);
    if (s.visibility === "hidden" || s.opacity === "0") return null;
    return r;
  };
  const faults = [];
  const name = (el) => (el.getAttribute("aria-label") || el.textContent || el.className || el.tagName).toString().trim().slice(0, 40);
  // The part of a control its scrolling ancestors let through; null when scrolled out of view.
  const visible = (el, r) => {
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (![s.overflowX, s.overflowY].some((o) => o === "auto" || o === "scroll")) continue;
      const q = p.getBoundingClientRect();
      box = { left: Math.max(box.left, q.left), top: Math.max(box.top, q.top),
              right: Math.min(box.right, q.right), bottom: Math.min(box.bottom, q.bottom) };
    }
    return box.right - box.left > 1 && box.bottom - box.top > 1 ? box : null;
  };
  const controls = [...document.querySelectorAll(CONTROLS)]
    .map((el) => { const r = shown(el); return { el, r: r && visible(el, r), layer: el.closest(LAYER) }; })
    .filter((c) => c.r);
  for (let i = 0; i < controls.length; i++)
    for (let j = i + 1; j < controls.length; j++) {
      const a = controls[i], b = controls[j];
      if (a.layer !== b.layer || a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 1) faults.push("overlap: " + name(a.el) + " / " + name(b.el));
    }
  for (const { el, r } of controls) {
    let scrolled = false;
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      const ox = s.overflowX, oy = s.overflowY;
      if ([ox, oy].some((o) => o === "auto" || o === "scroll")) { scrolled = true; break; }
      if (ox === "hidden" || ox === "clip" || oy === "hidden" || oy === "clip") {
        const q = p.getBoundingClientRect();
        if (r.left < q.left - 1 || r.right > q.right + 1 || r.top < q.top - 1 || r.bottom > q.bottom + 1) {
          faults.push("cut off: " + name(el) + " in " + (p.className || p.tagName));
          break;
        }
      }
    }
    if (!scrolled && (r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1))
      faults.push("outside the window: " + name(el));
    if (el.tagName === "BUTTON" && el.scrollWidth > el.clientWidth + 1 &&
        !el.querySelector("*") && getComputedStyle(el).textOverflow !== "ellipsis")
      faults.push("text cut: " + name(el));
  }
  for (const el of [document.documentElement, ...document.querySelectorAll("body *")]) {
    if (el.closest(SIDEWAYS_OK)) continue;
    const s = getComputedStyle(el);
    const root = el === document.documentElement;
    if (!root && s.overflowX !== "auto" && s.overflowX !== "scroll") continue;
    if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0)
      faults.push("sideways scroll: " + (el.className || el.tagName));
  }
  return [...new Set(faults)];
`;

describe("the screenshot tour", { timeout: 1_700_000 }, () => {
  let wd;
  let sandbox;

  before(async () => {
    assert.ok(BINARY && existsSync(BINARY), "VELMO_BINARY must name the built executable");
    sandbox = makeSandbox("velmo-e2e-tour-");
    mkdirSync(ARTIFACTS, { recursive: true });
    // The default project's folder: a repository on a 100-character branch with 999 changes.
    const workspace = join(sandbox.data, "Workspace");
    mkdirSync(workspace, { recursive: true });
    const git = (...args) => execFileSync("git", args, { cwd: workspace });
    git("init", "-q", "-b", BRANCH);
    git("config", "user.name", "Teste");
    git("config", "user.email", "teste@example.com");
    writeFileSync(join(workspace, "LEIAME.md"), "# Projeto\n\n> Uma citação do projeto.\n");
    git("add", "-A");
    git("commit", "-q", "-m", "início");
    for (let i = 0; i < 999; i++) writeFileSync(join(workspace, `novo-${i}.txt`), `${i}\n`);

    const env = {
      ...chatAgentEnv(sandbox),
      CHAT_AGENT_HISTORY: "6",
      CHAT_AGENT_MODELS: "40",
    };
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

  const js = (script, ...args) => wd.execute(script, ...args);
  const click = (css, label = null) =>
    js(
      `const [css, label] = arguments;
       const el = [...document.querySelectorAll(css)].find((e) => e.offsetParent !== null && (label == null || e.textContent.trim() === label || e.getAttribute("aria-label") === label));
       if (!el) return false; el.click(); return true;`,
      css,
      label,
    );
  const present = (css) => js(`return !!document.querySelector(arguments[0]);`, css);
  // Escape on whatever has focus until no floating box is left.
  const closeAll = async () => {
    for (let i = 0; i < 4; i++) {
      const open = await js(
        `return !!document.querySelector(".modal-backdrop, .popover, .model-picker__popover, .connection-card");`,
      );
      if (!open) return;
      await js(
        `const top = [...document.querySelectorAll(".modal, .popover, .model-picker__popover, .connection-card")].pop();
         top?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`,
      );
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const settle = () => new Promise((r) => setTimeout(r, 250));
  // The hub opens from the sidebar's foot, which at narrow widths is inside its drawer.
  const openHub = async () => {
    await closeAll();
    if (!(await present(".sidebar__settings"))) await click(".top-bar__sidebar");
    await settle();
    return click(".sidebar__settings");
  };

  const seen = [];
  async function stop(size, name) {
    await settle();
    const file = join(ARTIFACTS, `${size.name}-${name}.png`);
    await wd.screenshot(file);
    const faults = await js(FAULTS);
    seen.push({ where: `${size.name} ${name}`, faults });
  }

  // Each stop opens something, is read back and is closed again.
  const STOPS = [
    ["conversa", async () => true],
    ["painel", async () => (await present(".shell__panel")) || click(".top-bar__panel")],
    ["arquivos", async () => click(".right-panel__view", "Arquivos do projeto")],
    ["modelos", async () => click(".model-picker__button")],
    ["mais-controles", async () => click(".top-bar__more button")],
    ["conexao", async () => click(".status-bar__agent")],
    ["biblioteca", async () => (await present(".shell__sidebar")) || click(".top-bar__sidebar")],
    ["filtros", async () => click(".sidebar__popovers button, .sidebar button", "Filtros")],
    ["configuracoes", openHub],
    ["privacidade", async () => click(".settings-hub__tab", "Privacidade")],
    ["integracoes", async () => click(".settings-hub__tab", "Integrações")],
    ["conexao-e-dados", async () => click(".settings-hub__tab", "Conexão e dados")],
    ["sobre", async () => click(".settings-hub__tab", "Sobre o Velmo")],
    [
      "aparencia",
      async () =>
        (await click(".settings-hub__tab", "Integrações")) &&
        click(".settings__tools button", "Aparência"),
    ],
    [
      "vendors",
      async () =>
        (await openHub()) &&
        (await click(".settings-hub__tab", "Geral")) &&
        ((await click(".settings-hub button", "Gerenciar vendors")) ||
          click(".settings-hub button", "Conectar um vendor")),
    ],
    ...["mcp", "skills", "pipelines"].map((id) => [
      `gerenciador-${id}`,
      async () =>
        (await openHub()) &&
        (await click(".settings-hub__tab", "Integrações")) &&
        click(`[data-dialog="${id}"]`),
    ]),
    [
      "skills-e-mcp",
      async () => {
        if (!(await present(".shell__panel"))) await click(".top-bar__panel");
        await click(".right-panel__view", "Atividade");
        // At 820 px or less the window has no right-hand panel, so no card.
        return click(".integrations__toggle");
      },
    ],
  ];

  test("every screen at every size stays inside its frame", async () => {
    for (const size of SIZES) {
      await closeAll();
      await wd.setWindowRect({
        x: 0,
        y: 0,
        width: size.width,
        height: size.height,
      });
      await js(
        `document.documentElement.style.setProperty("--ui-font-scale", arguments[0]);`,
        String(size.scale),
      );
      // Stops chain: the hub's categories follow one another, the rest close between.
      for (const [name, open] of STOPS) {
        const chained = [
          "privacidade",
          "integracoes",
          "conexao-e-dados",
          "sobre",
          "aparencia",
          "vendors",
        ].includes(name);
        const keepsPanel = ["arquivos", "modelos", "mais-controles"].includes(name);
        if (!chained && !keepsPanel && name !== "painel" && name !== "filtros") await closeAll();
        if (name === "aparencia" && !(await present(".settings-hub"))) continue;
        if (!(await open())) continue;
        await stop(size, name);
      }
      await closeAll();
    }
    const faulty = seen.filter((s) => s.faults.length > 0);
    writeFileSync(join(ARTIFACTS, "faults.json"), JSON.stringify(faulty, null, 2));
    assert.ok(seen.length >= SIZES.length * 8, `the tour made ${seen.length} stops`);
    assert.deepEqual(faulty, [], JSON.stringify(faulty, null, 2));
  });
});
