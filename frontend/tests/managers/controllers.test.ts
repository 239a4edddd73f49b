import { describe, expect, test } from "vitest";
import type { ManagerCommands } from "../../src/managers/commands";
import { IntegrationsCard } from "../../src/managers/card";
import { McpController } from "../../src/managers/mcp";
import { PipelineController } from "../../src/managers/pipelines";
import { SkillController } from "../../src/managers/skills";

type Calls = [string, unknown][];

/** Commands that record each request and answer from `replies` (a function may throw). */
function fakeCommands(replies: Record<string, unknown>, calls: Calls): ManagerCommands {
  return new Proxy({} as ManagerCommands, {
    get: (_t, name: string) => async (request?: unknown) => {
      calls.push([name, request]);
      const r = replies[name];
      return typeof r === "function" ? (r as (q: unknown) => unknown)(request) : r;
    },
  });
}

function deps(replies: Record<string, unknown>, project: string | null = "/p") {
  const calls: Calls = [];
  const sent: string[] = [];
  return {
    calls,
    sent,
    deps: {
      commands: fakeCommands(replies, calls),
      where: () => ({ binary: null, projectPath: project }),
      pick: async () => null,
      desktop: false,
      runMcpCommand: async (a: string) => void sent.push(`/mcp ${a}`),
      runGoalCommand: async (action: string, args: string) => void sent.push(`${action} ${args}`),
      canRun: () => true,
    },
  };
}

const server = (name: string, hasCredentials: boolean, alreadyExists = false) => ({
  name,
  transport: "stdio",
  hasCredentials,
  compatible: true,
  alreadyExists,
});

describe("MCP dialog", () => {
  const preview = {
    sourcePath: "/home/u/.codex/config.toml",
    targetPath: "/t",
    candidates: [server("plain", false), server("keys", true), server("old", false, true)],
  };

  test("credentials ask first: refusing sends nothing, accepting sends the selected names", async () => {
    const h = deps({
      previewMcp: preview,
      importMcp: { imported: ["plain", "keys"], skipped: [], configPath: "/t" },
      listMcp: { servers: [], warnings: [], userConfigPath: "/t" },
    });
    const mcp = new McpController(h.deps);
    mcp.setSource("~/.codex/config.toml");
    await mcp.previewImport();
    expect(mcp.state.get().selected).toEqual(["plain", "keys"]);
    await mcp.importSelected();
    expect(mcp.state.get().confirm).toEqual({ kind: "credentials" });
    mcp.cancelConfirm();
    expect(h.calls.map((c) => c[0])).toEqual(["previewMcp"]);
    await mcp.importSelected();
    await mcp.importSelected(true);
    expect(h.calls[1]).toEqual([
      "importMcp",
      {
        binary: null,
        projectPath: "/p",
        sourcePath: preview.sourcePath,
        scope: "project",
        names: ["plain", "keys"],
      },
    ]);
    expect(mcp.state.get().success).toBe("2 MCP(s) importado(s) para /t.");
  });

  test("blank source, failures keep inputs and the previous list", async () => {
    let fail = false;
    const list = { servers: [], warnings: ["w"], userConfigPath: "/t" };
    const h = deps({
      listMcp: () => {
        if (fail) throw new Error("Falhou a leitura");
        return list;
      },
      saveMcp: () => {
        throw new Error("Nome repetido");
      },
    });
    const mcp = new McpController(h.deps);
    await mcp.previewImport();
    expect(mcp.state.get().error).toBe("Escolha o arquivo de configuração de MCP.");
    await mcp.load();
    fail = true;
    await mcp.load();
    expect(mcp.state.get().list).toBe(list);
    expect(mcp.state.get().listError).toBe("Falhou a leitura");
    mcp.setForm({ name: "x", command: "c" });
    await mcp.save();
    expect(mcp.state.get()).toMatchObject({ error: "Nome repetido", form: { name: "x" } });
    mcp.setForm({ name: "  " });
    await mcp.save();
    expect(h.calls.filter((c) => c[0] === "saveMcp")).toHaveLength(1);
  });

  test("the prompts go to the agent", async () => {
    const h = deps({});
    const mcp = new McpController(h.deps);
    await mcp.ask("list");
    await mcp.ask("reload");
    expect(h.sent).toEqual(["/mcp list", "/mcp reload"]);
  });

  test("no project: the dialog's scope starts at user", () => {
    expect(new McpController(deps({}, null).deps).state.get().form.scope).toBe("user");
    expect(new McpController(deps({}, null).deps, true).state.get()).toMatchObject({
      tab: "add",
      form: { name: "playwright-preview", cwd: "" },
    });
  });
});

test("skills: an update-available candidate carries its installed digest", async () => {
  const candidates = [
    {
      name: "A",
      description: "<b>x</b>",
      folderName: "a",
      compatible: true,
      alreadyInstalled: true,
      updateStatus: "update-available",
      expectedInstalledSha256: "old",
      sha256: "new",
      licenseFiles: [],
      sourceLicenseFiles: [],
    },
    { ...candidateLocal() },
  ];
  const h = deps({
    previewSkills: { sourcePath: "/s", targetPath: "/t", pack: null, candidates },
    importSkills: { imported: [], updated: ["a"], skipped: [], targetPath: "/t" },
    listSkills: [],
  });
  const c = new SkillController(h.deps);
  c.set({ source: "/s" });
  await c.previewImport();
  c.select("b", true);
  expect(c.state.get().selected).toEqual(["a"]);
  await c.importSelected();
  expect(h.calls[1]![1]).toMatchObject({
    folderNames: ["a"],
    expectedSha256: { a: "new" },
    expectedInstalledSha256: { a: "old" },
  });
});

function candidateLocal() {
  return {
    name: "B",
    description: "",
    folderName: "b",
    compatible: true,
    alreadyInstalled: true,
    updateStatus: "local-changes",
    licenseFiles: [],
    sourceLicenseFiles: [],
  };
}

test("pipelines: a bad id or a blank objective never reaches the agent", async () => {
  const h = deps({ listPipelines: [] });
  const c = new PipelineController(h.deps);
  const program = (id: string) => ({
    id,
    scope: "user",
    path: "",
    name: "P",
    description: "",
    steps: 1,
    compatibility: "compatible",
  });
  c.openRun(program("Deploy"));
  c.set({ objective: "x" });
  await c.start();
  expect(c.state.get().error).toBe("O identificador do pipeline é inválido.");
  c.openRun(program("deploy"));
  await c.start();
  expect(c.state.get().error).toBe("Descreva o resultado esperado antes de iniciar o pipeline.");
  expect(h.sent).toEqual([]);
  c.set({ objective: "a" });
  await c.start();
  expect(h.sent).toEqual(["program start deploy --objective64=YQ=="]);
  expect(c.state.get().success).toBe('"P" iniciado na sessão Ruvo ativa.');
});

describe("card", () => {
  test("the newest answer applies; one failing list keeps the other", async () => {
    const waits: ((v: unknown) => void)[] = [];
    let n = 0;
    const card = new IntegrationsCard({
      commands: {
        listSkills: () => new Promise((r) => waits.push(r as (v: unknown) => void)) as never,
        listMcp: async () => {
          if (++n === 2) throw new Error("MCP indisponível");
          return { servers: [], warnings: [], userConfigPath: "" };
        },
        setSkillEnabled: async () => "",
        setMcpEnabled: async () => ({ configPath: "" }),
      },
      where: () => ({ binary: null, projectPath: null }),
    });
    const first = card.load();
    const second = card.load();
    const skill = (name: string) => ({ name, folderName: name, scope: "user" }) as never;
    waits[1]!([skill("newer")]);
    await second;
    waits[0]!([skill("older")]);
    await first;
    expect(card.state.get().skills.map((s) => s.name)).toEqual(["newer"]);
    expect(card.state.get().error).toBe("MCP indisponível");
  });
});
