import { describe, expect, test } from "vitest";
import type { SkillImportCandidate, SkillImportPreview } from "../../src/contract/commands.gen";
import {
  mcpSelectable,
  mcpImportText,
  pipelineStartArgs,
  codeSpans,
  pipelineCandidateText,
  pipelineValidation,
  preselectMcp,
  preselectSkills,
  skillImportText,
  licenseText,
  skillSelectable,
  updateStatusLabel,
  withNote,
} from "../../src/managers/model";
import {
  argumentLines,
  effectiveScope,
  importPipelineRequest,
  importSkillsRequest,
  mcpActionRequest,
  mcpImportRequest,
  mcpPreviewRequest,
  saveMcpRequest,
  timeoutValue,
  where,
  type McpForm,
} from "../../src/managers/requests";
import { browserPreset } from "../../src/managers/mcp";
import { rolledBack } from "../../src/managers/texts";
import { NOT_A_PROGRAM, PROGRAM } from "./pipelineCandidates";

const form = (p: Partial<McpForm> = {}): McpForm => ({
  name: "  docs  ",
  scope: "project",
  transport: "stdio",
  timeout: "30000",
  command: "npx",
  args: "",
  cwd: "",
  env: "",
  url: "",
  headers: "",
  ...p,
});

describe("shared request fields", () => {
  test.each([
    ["", null, { binary: null, projectPath: null }],
    ["  ", "", { binary: null, projectPath: null }],
    [" /opt/ruvo ", "/p", { binary: "/opt/ruvo", projectPath: "/p" }],
  ])("where(%j, %j)", (binary, project, expected) =>
    expect(where(binary, project)).toEqual(expected),
  );

  test.each([
    ["project", "/p", "project"],
    ["project", null, "user"],
    ["user", "/p", "user"],
  ] as const)("scope %s with project %j reads %s", (scope, project, expected) =>
    expect(effectiveScope(scope, project)).toBe(expected),
  );
});

describe("save_mcp_server", () => {
  test.each([
    ["30000", 30000],
    ["0", 0],
    ["1.5", undefined],
    ["-1", undefined],
    ["1e20", undefined],
    ["", undefined],
    ["abc", undefined],
  ])("timeout %j", (typed, expected) => expect(timeoutValue(typed)).toBe(expected));

  test("arguments one per non-empty line, untrimmed", () =>
    expect(argumentLines("-y\n\n  --flag \r\nx")).toEqual(["-y", "  --flag ", "x"]));

  test("stdio carries the command fields, a bad timeout is omitted, no project reads user", () => {
    const r = saveMcpRequest(where("", null), form({ args: "a\n b", timeout: "1.5", env: "K=1" }));
    expect(r).toEqual({
      binary: null,
      projectPath: null,
      scope: "user",
      name: "docs",
      transport: "stdio",
      command: "npx",
      args: ["a", " b"],
      cwd: "",
      env: "K=1",
    });
    expect("timeout" in r).toBe(false);
  });

  test("http carries url and headers only", () =>
    expect(
      saveMcpRequest(
        where("/r", "/p"),
        form({ transport: "http", url: "https://x", headers: "A: b" }),
      ),
    ).toEqual({
      binary: "/r",
      projectPath: "/p",
      scope: "project",
      name: "docs",
      transport: "http",
      url: "https://x",
      headers: "A: b",
      timeout: 30000,
    }));

  test("browser preset: pinned Playwright MCP on Debian's Chromium, in the project", () => {
    const r = saveMcpRequest(where("", "/p"), browserPreset("/p"));
    expect(r).toMatchObject({
      name: "playwright-preview",
      scope: "project",
      transport: "stdio",
      command: "npx",
      args: [
        "-y",
        "@playwright/mcp@0.0.86",
        "--browser=chromium",
        "--executable-path=/usr/bin/chromium",
      ],
      cwd: "/p",
      timeout: 30000,
    });
    expect(browserPreset(null).scope).toBe("user");
  });
});

test("MCP action, preview and import requests", () => {
  const w = where("", "/p");
  expect(mcpActionRequest(w, { scope: "user", name: "a" }, false)).toEqual({
    binary: null,
    projectPath: "/p",
    scope: "user",
    name: "a",
    enabled: false,
  });
  expect("enabled" in mcpActionRequest(w, { scope: "user", name: "a" })).toBe(false);
  expect(mcpPreviewRequest(where("", null), "~/x.toml", "project")).toEqual({
    binary: null,
    projectPath: null,
    sourcePath: "~/x.toml",
    scope: "user",
  });
  expect(mcpImportRequest(w, { sourcePath: "/abs/x.toml" }, "project", ["a", "b"])).toEqual({
    binary: null,
    projectPath: "/p",
    sourcePath: "/abs/x.toml",
    scope: "project",
    names: ["a", "b"],
  });
});

const STATUSES = [
  "update-available",
  "current",
  "local-changes",
  "legacy",
  "different-pack",
  "unmanaged",
  "unverified",
] as const;

const candidate = (
  folderName: string,
  updateStatus: string,
  p: Partial<SkillImportCandidate> = {},
): SkillImportCandidate => ({
  name: folderName,
  description: "",
  folderName,
  compatible: true,
  alreadyInstalled: updateStatus !== "",
  updateStatus,
  sha256: `sha-${folderName}`,
  expectedInstalledSha256: `old-${folderName}`,
  licenseFiles: [],
  sourceLicenseFiles: [],
  ...p,
});

describe("skill import", () => {
  const all = [
    candidate("new", "", { alreadyInstalled: false, expectedInstalledSha256: null }),
    ...STATUSES.map((s) => candidate(s, s)),
    candidate("nodigest", "", { alreadyInstalled: false, sha256: null }),
    candidate("incompatible", "", { alreadyInstalled: false, compatible: false }),
  ];
  const preview: SkillImportPreview = {
    sourcePath: "/src",
    targetPath: "/t",
    pack: null,
    candidates: all,
  };

  test("selectable and pre-selected: compatible and new, or with an update", () =>
    expect(preselectSkills(all)).toEqual(["new", "update-available", "nodigest"]));

  test.each(all.map((c) => [c.folderName, skillSelectable(c)] as const))(
    "%s selectable: %s",
    (name, selectable) =>
      expect(selectable).toBe(["new", "update-available", "nodigest"].includes(name)),
  );

  test("digests: every selected with one, installed only for an update", () => {
    const r = importSkillsRequest(where("", null), preview, "project", [
      "nodigest",
      "update-available",
      "new",
      "current",
    ]);
    expect(r).toEqual({
      binary: null,
      projectPath: null,
      sourcePath: "/src",
      scope: "user",
      folderNames: ["new", "update-available", "current", "nodigest"],
      expectedSha256: {
        new: "sha-new",
        "update-available": "sha-update-available",
        current: "sha-current",
      },
      expectedPackLockSha256: null,
      expectedInstalledSha256: { "update-available": "old-update-available" },
    });
  });

  test("empty maps and the pack lock when present", () => {
    const r = importSkillsRequest(
      where("", "/p"),
      {
        ...preview,
        candidates: [candidate("x", "", { alreadyInstalled: false, sha256: null })],
        pack: {
          id: "p",
          name: "P",
          version: "1",
          description: "",
          dependencies: [],
          executables: [],
          capabilities: [],
          lockSha256: "lock",
        },
      },
      "project",
      ["x"],
    );
    expect(r.expectedSha256).toEqual({});
    expect(r.expectedInstalledSha256).toEqual({});
    expect(r.expectedPackLockSha256).toBe("lock");
  });

  test.each([
    ["update-available", "1.0", "2.0", "Atualizar v1.0 → v2.0"],
    ["update-available", null, "2.0", "Atualizar v2.0"],
    ["update-available", "1.0", "", "Atualizar v1.0 → nova"],
    ["current", null, null, "já atualizada"],
    ["local-changes", null, null, "alterações locais · protegida"],
    ["legacy", null, null, "instalação antiga · atualização bloqueada"],
    ["different-pack", null, null, "instalada por outro pack"],
    ["unmanaged", null, null, "conflito local · preservado"],
    ["unverified", null, null, "integridade não verificável"],
  ])("label of %s (%j → %j)", (status, installed, pack, label) =>
    expect(updateStatusLabel(status, installed, pack)).toBe(label),
  );

  test.each([
    [
      { imported: ["a"], updated: [], skipped: [], targetPath: "/t" },
      "1 skill(s) adicionadas em /t. A descoberta ocorre na próxima sessão Ruvo.",
    ],
    [
      { imported: ["a", "b"], updated: ["c"], skipped: ["d", "e"], targetPath: "/t" },
      "2 skill(s) adicionadas, 1 atualizada(s) com rollback disponível em /t. 2 ignorada(s) por já existir(em). A descoberta ocorre na próxima sessão Ruvo.",
    ],
  ])("result text %#", (result, text) => expect(skillImportText(result)).toBe(text));

  test.each([
    ["2.1.0", "x voltou para a versão 2.1.0. A descoberta ocorre na próxima sessão Ruvo."],
    [null, "x voltou para a versão anterior. A descoberta ocorre na próxima sessão Ruvo."],
    ["", "x voltou para a versão anterior. A descoberta ocorre na próxima sessão Ruvo."],
  ])("rollback text for version %j", (version, text) =>
    expect(rolledBack("x", version)).toBe(text),
  );
});

describe("MCP import", () => {
  const c = (name: string, compatible: boolean, alreadyExists: boolean) => ({
    name,
    transport: "stdio",
    hasCredentials: false,
    compatible,
    alreadyExists,
  });
  test("only compatible new candidates are selectable; all existing selects nothing", () => {
    expect(preselectMcp([c("a", true, false), c("b", false, false), c("c", true, true)])).toEqual([
      "a",
    ]);
    expect(preselectMcp([c("a", true, true), c("b", true, true)])).toEqual([]);
    expect(mcpSelectable(c("x", false, false))).toBe(false);
  });
  test.each([
    [{ imported: ["a"], skipped: [], configPath: "/c" }, "1 MCP(s) importado(s) para /c."],
    [
      { imported: ["a", "b"], skipped: ["c", "d"], configPath: "/c" },
      "2 MCP(s) importado(s) para /c. 2 ignorado(s) porque já existiam.",
    ],
  ])("result text %#", (r, text) => expect(mcpImportText(r)).toBe(text));
});

describe("pipelines", () => {
  test.each([["Deploy"], ["deploy-"], ["-x"], ["a".repeat(65)], [""], ["de ploy"], ["déploy"]])(
    "id %j is refused",
    (id) =>
      expect(pipelineStartArgs(id, "fazer")).toEqual({
        error: "O identificador do pipeline é inválido.",
      }),
  );

  test.each([["a"], ["a".repeat(64)], [" deploy-2 "], ["9"]])("id %j is taken", (id) =>
    expect("args" in pipelineStartArgs(id, "x")).toBe(true),
  );

  test("a blank objective is refused", () =>
    expect(pipelineStartArgs("deploy", " \n ")).toEqual({
      error: "Descreva o resultado esperado antes de iniciar o pipeline.",
    }));

  test("objective trimmed, UTF-8 Base64 with padding", () =>
    expect(pipelineStartArgs(" deploy ", "  ação  ")).toEqual({
      args: "start deploy --objective64=YcOnw6Nv",
    }));

  test.each([
    [
      [],
      "Sem comandos de validação automática. Cada etapa concluída vai pedir sua confirmação manual.",
      [],
    ],
    [
      [
        { stepId: "build", commands: ["npm run build"] },
        { stepId: "review", commands: [] },
        { stepId: "test", commands: ["npm test", "npm run lint"] },
      ],
      "Validação automática em 2 de 3 etapas",
      [
        { stepId: "build", commands: "npm run build" },
        { stepId: "test", commands: "npm test · npm run lint" },
      ],
    ],
  ])("validation steps %#", (validationSteps, heading, steps) => {
    const k = {
      name: "p",
      description: "",
      steps: 3,
      compatibility: "compatible",
      compatible: true,
      errors: [],
      warnings: [],
      alreadyInstalled: false,
      validationSteps,
    };
    expect(pipelineValidation(k)).toEqual({ heading, steps });
  });

  test.each([
    ["one step", {}, "Entrega · entrega · 1 step(s)", null],
    [
      "adapted and imported",
      { steps: 4, compatibility: "adaptable", warnings: ["x ignorado"], alreadyInstalled: true },
      "Entrega · entrega · 4 step(s) Adaptado: x ignorado já importado",
      null,
    ],
    [
      "a file that is no program",
      NOT_A_PROGRAM,
      "ruim.json · (sem id) · 0 step(s)",
      "campo obrigatório `steps` ausente; limits precisa ser um objeto",
    ],
    [
      "too large to read",
      {
        steps: 0,
        compatible: false,
        compatibility: "incompatible",
        warning: "arquivo excede o limite de 512 KB",
      },
      "Entrega · entrega · 0 step(s)",
      "arquivo excede o limite de 512 KB",
    ],
  ])("preview of %s", (_n, over, line, problems) =>
    expect(pipelineCandidateText({ ...PROGRAM, ...over })).toEqual({ line, problems }),
  );

  test("backtick spans split out as code", () => {
    expect(codeSpans("campo `steps` e `limits.maxCycles` ausentes")).toEqual([
      "campo ",
      "steps",
      " e ",
      "limits.maxCycles",
      " ausentes",
    ]);
    expect(codeSpans("sem marcas ` soltas")).toEqual(["sem marcas ` soltas"]);
  });

  test("import carries the preview's source hash, or null", () => {
    const p = { sourcePath: "/s.json", targetPath: "/t", candidates: [] };
    expect(importPipelineRequest(where("", null), { ...p, sourceHash: "h" }, "user")).toEqual({
      binary: null,
      projectPath: null,
      sourcePath: "/s.json",
      scope: "user",
      expectedSourceHash: "h",
    });
    expect(importPipelineRequest(where("", null), p, "user").expectedSourceHash).toBeNull();
  });
});

test.each([
  [
    ["Python 3 é necessário."],
    ". O Velmo não as instala automaticamente.",
    "Python 3 é necessário. O Velmo não as instala automaticamente.",
  ],
  [
    ["git", "node"],
    ". Importar o pack não os executa.",
    "git node. Importar o pack não os executa.",
  ],
])("declared items %j with their note", (items, note, text) =>
  expect(withNote(items, note)).toBe(text),
);

test.each([
  [["LICENSE"], ["NOTICE"], " · LICENSE"],
  [[], ["LICENSE", "NOTICE"], " · LICENSE, NOTICE"],
  [[], [], " · licença não identificada"],
])("licence files %j / %j", (own, source, text) => expect(licenseText(own, source)).toBe(text));
