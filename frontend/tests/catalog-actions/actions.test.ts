import { describe, expect, test } from "vitest";
import {
  CatalogActions,
  messagesThrough,
  UnsavedFilesLink,
  type CatalogActionDeps,
  type ConfirmOptions,
  type PromptOptions,
} from "../../src/catalog-actions";
import type { ProjectRecord, SessionRecord } from "../../src/sidebar/model";

type Answers = Record<
  string,
  unknown | Error | ((args: Record<string, unknown> | undefined) => unknown)
>;

// A recording world: every command, session step and notice lands in `log`
// in the order it happened; commands answer from `answers`.
function world(opts: {
  answers?: Answers;
  prompts?: (string | null)[];
  confirms?: boolean[];
  goal?: string | null;
  unsaved?: string | null;
  desktop?: boolean;
  active?: { projectId: string; sessionId: string | null };
  connected?: boolean;
  messages?: unknown[];
  fork?: () => Promise<{ ruvoSessionId: string | null; ruvoSessionFile: string | null }>;
  reconnect?: () => Promise<void>;
  picked?: string | null;
  files?: CatalogActionDeps["files"];
  /** The session `openNextIn` opens after a deletion, or null when the project has none. */
  next?: string | null;
}) {
  const log: unknown[][] = [];
  const prompts: PromptOptions[] = [];
  const confirms: ConfirmOptions[] = [];
  let active = opts.active ?? { projectId: "p1", sessionId: "s1" };
  const answers = opts.answers ?? {};
  const deps: CatalogActionDeps = {
    invoke: async <R>(command: string, args?: Record<string, unknown>) => {
      log.push(["cmd", command, args]);
      const a = answers[command];
      if (a instanceof Error) throw a;
      return (typeof a === "function" ? (a as (x: unknown) => unknown)(args) : (a ?? null)) as R;
    },
    isDesktop: () => opts.desktop ?? true,
    pickProjectFolder: async () => opts.picked ?? null,
    pickBackupDestination: async () => opts.picked ?? null,
    pickBackupSource: async () => opts.picked ?? null,
    dialogs: {
      prompt: async (o) => {
        prompts.push(o);
        return (opts.prompts ?? []).shift() ?? null;
      },
      confirm: async (o) => {
        confirms.push(o);
        return (opts.confirms ?? []).shift() ?? false;
      },
    },
    session: {
      activeProjectId: () => active.projectId,
      activeSession: () =>
        active.sessionId
          ? { id: active.sessionId, projectId: active.projectId, title: "Sessão A" }
          : null,
      isConnected: () => opts.connected ?? true,
      goalStatus: () => opts.goal ?? null,
      messages: () => opts.messages ?? [],
      openSession: async (p, s) => void log.push(["open", p, s]),
      saveActiveMessages: async () => void log.push(["save"]),
      disconnect: async () => void log.push(["disconnect"]),
      openNextIn: async (p) => {
        const next = opts.next ?? null;
        log.push(["next", p, next]);
        if (next) active = { projectId: p, sessionId: next };
        return next !== null;
      },
      clearConversation: () => void log.push(["clear"]),
      setActive: (p, s) => {
        active = { projectId: p as string, sessionId: s };
        log.push(["active", p, s]);
      },
      forkAgentSession: async (entry) => {
        log.push(["fork", entry]);
        return opts.fork
          ? opts.fork()
          : { ruvoSessionId: "agent-2", ruvoSessionFile: "/s/2.jsonl" };
      },
      reconnectSource: async (src, msgs) => {
        log.push(["reconnect", src.id, msgs.length]);
        if (opts.reconnect) await opts.reconnect();
      },
      setCopyInFlight: (f) => void log.push(["copying", f]),
    },
    files: opts.files ?? {
      unsavedFileName: () => opts.unsaved ?? null,
      showFileView: () => void log.push(["file-view"]),
    },
    notify: (k, m) => void log.push([k, m]),
    failAction: (m) => void log.push(["banner", m]),
    beginAction: () => {},
    refresh: async () => void log.push(["refresh"]),
    syncAll: async () => {
      log.push(["sync"]);
      const a = answers.sync_all_ruvo_sessions;
      if (a instanceof Error) throw a;
      return a as never;
    },
    extraRoots: () => ["/extra"],
    expandProject: (id) => void log.push(["expand", id]),
    focusComposer: () => void log.push(["focus composer"]),
  };
  return {
    actions: new CatalogActions(deps),
    log,
    prompts,
    confirms,
    commands: () => log.filter((e) => e[0] === "cmd").map((e) => e[1]),
  };
}

const TIMES = { createdAt: 0, updatedAt: 0, lastOpenedAt: 0 };
const project: ProjectRecord = {
  id: "p1",
  name: "app",
  folderPath: "/home/u/app",
  folderAvailable: true,
  ...TIMES,
  sessions: [],
};
const other: ProjectRecord = { ...project, id: "p2", name: "lib", folderPath: "/home/u/lib" };
const session = (id: string, title = "Sessão A"): SessionRecord => ({
  id,
  projectId: "p1",
  title,
  ruvoOrigin: "roruvo",
  messageCount: 0,
  ...TIMES,
});
const SUMMARY = { imported: 2, matched: 5, skipped: 0, malformed: 0 };

describe("add project", () => {
  test("names the project after the path, imports, selects, refreshes and opens its first session", async () => {
    const w = world({
      answers: {
        create_project: { ...project, id: "new", sessions: [session("first")] },
        import_ruvo_sessions: SUMMARY,
      },
    });
    expect(await w.actions.submitAddProject("  /home/u/meu-app/  ", true)).toBeNull();
    expect(w.log).toEqual([
      [
        "cmd",
        "create_project",
        { request: { name: "meu-app", folderPath: "/home/u/meu-app/", createFolder: true } },
      ],
      ["cmd", "import_ruvo_sessions", { projectId: "new", extraRoots: ["/extra"] }],
      ["active", "new", "first"],
      ["expand", "new"],
      ["refresh"],
      ["open", "new", "first"],
    ]);
  });

  test("a failed import is remembered and reported after the project opens", async () => {
    const w = world({
      answers: {
        create_project: { ...project, sessions: [session("f")] },
        import_ruvo_sessions: new Error("sem acesso"),
      },
    });
    await w.actions.submitAddProject("/x/y", false);
    expect(w.log.at(-1)).toEqual([
      "warning",
      "Projeto adicionado, mas não foi possível sincronizar todas as sessões do Ruvo: sem acesso",
    ]);
    expect(w.log).toContainEqual(["open", "p1", "f"]);
  });

  test.each([
    [
      "a blank path stays in the dialog",
      "   ",
      null,
      "Informe o caminho absoluto da pasta do projeto.",
    ],
    [
      "a failing command stays in the dialog",
      "/nope",
      new Error("não foi possível criar a pasta do projeto: negado"),
      "não foi possível criar a pasta do projeto: negado",
    ],
  ])("%s", async (_n, path, failure, shown) => {
    const w = world({ answers: { create_project: failure ?? project } });
    expect(await w.actions.submitAddProject(path, false)).toBe(shown);
    expect(w.commands()).toEqual(failure ? ["create_project"] : []);
  });

  test("an unsaved file keeps the dialog shut and stops the confirmation too", async () => {
    const w = world({ unsaved: "main.rs" });
    expect(w.actions.beginAddProject()).toBe(false);
    expect(await w.actions.submitAddProject("/x", false)).toBeNull();
    expect(w.log).toContainEqual([
      "banner",
      "O arquivo “main.rs” tem alterações não salvas. Salve ou descarte antes de abrir outro projeto.",
    ]);
    expect(w.log).toContainEqual(["file-view"]);
    expect(w.commands()).toEqual([]);
  });

  test("outside the desktop window the picker is a typed-path prompt", async () => {
    const w = world({ desktop: false, prompts: ["/typed"] });
    expect(await w.actions.choosePath("/current")).toBe("/typed");
    expect(w.prompts[0]).toMatchObject({
      title: "Escolher pasta do projeto",
      initialValue: "/current",
      confirmLabel: "Usar caminho",
    });
  });
});

describe("new session", () => {
  test("the composer takes the focus once the session exists, before the agent connects", async () => {
    const w = world({ answers: { create_session: session("s9") } });
    await w.actions.newSession("p1");
    expect(w.log).toEqual([
      ["cmd", "create_session", { request: { projectId: "p1", title: null } }],
      ["focus composer"],
      ["refresh"],
      ["expand", "p1"],
      ["open", "p1", "s9"],
    ]);
    const failed = world({ answers: { create_session: new Error("Projeto não encontrado.") } });
    await failed.actions.newSession("p1");
    expect(failed.log.slice(1)).toEqual([["banner", "Projeto não encontrado."]]);
  });
});

describe("import and synchronisation notices", () => {
  test.each([
    [SUMMARY, "success", "2 sessões novas importadas; 5 sessões do Ruvo encontradas nesta pasta."],
    [
      { imported: 0, matched: 1, skipped: 3, malformed: 4 },
      "warning",
      "0 sessões novas importadas; 1 sessões do Ruvo encontradas nesta pasta. 3 arquivo(s) ou diretório(s) inacessível(is) ignorado(s). 4 registro(s) JSONL malformado(s) ignorado(s); cabeçalhos válidos foram preservados.",
    ],
  ])("one project: %j", async (summary, kind, text) => {
    const w = world({ answers: { import_ruvo_sessions: summary } });
    await w.actions.importForProject("p1");
    expect(w.log.slice(1)).toEqual([["refresh"], ["expand", "p1"], [kind, text]]);
  });

  test("all folders", async () => {
    const w = world({
      answers: { sync_all_ruvo_sessions: { imported: 1, matched: 2, skipped: 0, malformed: 7 } },
    });
    await w.actions.syncAll();
    expect(w.log.at(-1)).toEqual([
      "warning",
      "1 sessões novas importadas; 2 sessões do Ruvo encontradas. 7 registro(s) inválido(s) ignorado(s).",
    ]);
  });
});

describe("duplicate and fork", () => {
  const messages = [{ entryId: "e1" }, { entryId: "e2" }, { entryId: "e3" }];
  const clone = (w: ReturnType<typeof world>) =>
    (w.log.find((e) => e[1] === "clone_session_record")![2] as { request: Record<string, unknown> })
      .request;

  test.each([
    ["fork at an entry", "fork", "e2", "Sessão A — fork", true, 2],
    ["fork of everything", "fork", null, "Sessão A — fork", true, 3],
    ["duplicate", "duplicate", null, "Sessão A — cópia", false, 3],
    ["fork at an unknown entry keeps the first", "fork", "zz", "Sessão A — fork", true, 1],
  ] as const)("%s", async (_n, kind, entry, title, lineage, count) => {
    const w = world({ messages, answers: { clone_session_record: session("copy") } });
    await w.actions.copySession(kind, entry);
    expect(clone(w)).toEqual({
      sourceSessionId: "s1",
      title,
      ruvoSessionId: "agent-2",
      ruvoSessionFile: "/s/2.jsonl",
      preserveLineage: lineage,
      messages: messages.slice(0, count),
    });
    expect(w.log.filter((e) => e[0] !== "cmd")).toEqual([
      ["copying", true],
      ["save"],
      ["fork", entry],
      ["active", "p1", "copy"],
      ["refresh"],
      ["copying", false],
    ]);
  });

  test("single flight: a second request while one runs is ignored", async () => {
    let release!: () => void;
    const w = world({
      answers: { clone_session_record: session("c") },
      fork: () =>
        new Promise((r) => (release = () => r({ ruvoSessionId: "x", ruvoSessionFile: "/x" }))),
    });
    const first = w.actions.copySession("fork");
    await new Promise((r) => setTimeout(r, 0));
    expect(w.actions.copyInFlight).toBe(true);
    await w.actions.copySession("duplicate");
    release();
    await first;
    expect(w.log.filter((e) => e[0] === "fork")).toHaveLength(1);
    expect(w.actions.copyInFlight).toBe(false);
  });

  test.each([
    ["reconnects the source and shows the first error", undefined, "falhou o clone"],
    [
      "reports both errors when reconnecting fails too",
      () => Promise.reject(new Error("sem processo")),
      "falhou o clone. Também não foi possível restaurar a sessão original: sem processo",
    ],
  ])("a failure %s", async (_n, reconnect, banner) => {
    const w = world({
      messages,
      answers: { clone_session_record: new Error("falhou o clone") },
      reconnect,
    });
    await w.actions.copySession("duplicate");
    expect(w.log).toContainEqual(["reconnect", "s1", 3]);
    expect(w.log.filter((e) => e[0] === "banner")).toEqual([["banner", banner]]);
    expect(w.log.at(-1)).toEqual(["copying", false]);
  });

  test.each([
    [
      "a busy goal",
      { goal: "validation-running" },
      "Pause ou pare o objetivo antes de duplicar ou abrir um fork desta sessão.",
    ],
    ["no connection", { connected: false }, "Abra e conecte a sessão que deseja clonar."],
    [
      "no active session",
      { active: { projectId: "p1", sessionId: null } },
      "Abra e conecte a sessão que deseja clonar.",
    ],
  ])("refused with %s", async (_n, o, text) => {
    const w = world(o);
    await w.actions.copySession("fork");
    expect(w.log).toEqual([["banner", text]]);
  });
});

describe("rename, re-point, archive, remove", () => {
  test.each([
    ["same name after trimming", ["  app  "], []],
    ["blank", ["   "], []],
    ["cancelled", [null], []],
    [
      "a new name",
      [" novo "],
      [["cmd", "rename_project", { request: { projectId: "p1", name: "novo" } }], ["refresh"]],
    ],
  ])("renaming a project: %s", async (_n, prompts, log) => {
    const w = world({ prompts: [...prompts] });
    await w.actions.renameProject(project);
    expect(w.prompts[0]).toMatchObject({
      title: "Renomear projeto",
      initialValue: "app",
      confirmLabel: "Salvar nome",
    });
    expect(w.log).toEqual(log);
  });

  test("renaming a session to the same title sends nothing; a new one is sent trimmed", async () => {
    const same = world({ prompts: ["Sessão A"] });
    await same.actions.renameSession(session("s9"));
    expect(same.log).toEqual([]);
    const changed = world({ prompts: ["Outra "] });
    await changed.actions.renameSession(session("s9"));
    expect(changed.log[0]).toEqual([
      "cmd",
      "rename_session",
      { request: { sessionId: "s9", title: "Outra" } },
    ]);
  });

  test.each([
    [
      "rename",
      (a: CatalogActions) => a.renameProject(project),
      "Pause ou pare o objetivo antes de alterar a identidade do projeto ativo.",
    ],
    [
      "move",
      (a: CatalogActions) => a.moveProjectFolder(project),
      "Pause ou pare o objetivo antes de alterar a pasta do projeto ativo.",
    ],
    [
      "archive",
      (a: CatalogActions) => a.setProjectArchived(project, true),
      "Pause ou pare o objetivo antes de arquivar o projeto ativo.",
    ],
    [
      "remove",
      (a: CatalogActions) => a.removeProject(project),
      "Pause ou pare o objetivo antes de remover o projeto ativo do catálogo.",
    ],
    [
      "archive session",
      (a: CatalogActions) => a.setSessionArchived(session("s1"), true),
      "Pause ou pare o objetivo antes de arquivar a sessão que ele está usando.",
    ],
    [
      "remove session",
      (a: CatalogActions) => a.removeSession(session("s1")),
      "Pause ou pare o objetivo antes de remover a sessão que ele está usando.",
    ],
  ])("a running goal stops %s of the active item", async (_n, act, text) => {
    const w = world({ goal: "active" });
    await act(w.actions);
    expect(w.log).toEqual([["banner", text]]);
  });

  test("a running goal does not stop actions on other items", async () => {
    const w = world({ goal: "active", prompts: ["lib2"], confirms: [true] });
    await w.actions.renameProject(other);
    await w.actions.removeProject(other);
    expect(w.commands()).toEqual(["rename_project", "delete_project_record"]);
  });

  test.each([
    ["move", (a: CatalogActions) => a.moveProjectFolder(project), "mover o projeto"],
    ["archive", (a: CatalogActions) => a.setProjectArchived(project, true), "arquivar o projeto"],
    ["remove", (a: CatalogActions) => a.removeProject(project), "remover o projeto"],
  ])("an unsaved file stops %s of the active project", async (_n, act, phrase) => {
    const w = world({ unsaved: "a.ts" });
    await act(w.actions);
    expect(w.log).toEqual([
      ["file-view"],
      [
        "banner",
        `O arquivo “a.ts” tem alterações não salvas. Salve ou descarte antes de ${phrase}.`,
      ],
    ]);
  });

  test("archiving the active session closes it before the command; restoring does not", async () => {
    const w = world({ confirms: [true, true] });
    await w.actions.setSessionArchived(session("s1"), true);
    expect(w.confirms[0]).toEqual({
      title: "Arquivar sessão?",
      description: "Deseja arquivar a sessão “Sessão A”?",
      confirmLabel: "Arquivar sessão",
    });
    expect(w.log).toEqual([
      ["save"],
      ["disconnect"],
      ["active", "p1", null],
      ["cmd", "set_session_archived", { sessionId: "s1", archived: true }],
      ["refresh"],
    ]);
    const r = world({ confirms: [true] });
    await r.actions.setSessionArchived({ ...session("s1"), archivedAt: 5 }, false);
    expect(r.log).toEqual([
      ["cmd", "set_session_archived", { sessionId: "s1", archived: false }],
      ["refresh"],
    ]);
  });

  test("removing the active project closes project and session first; a declined confirmation sends nothing", async () => {
    const w = world({ confirms: [true] });
    await w.actions.removeProject(project);
    expect(w.confirms[0]).toMatchObject({
      danger: true,
      description: "“app” será removido do catálogo. Os arquivos da pasta permanecerão no disco.",
    });
    expect(w.log).toEqual([
      ["save"],
      ["disconnect"],
      ["active", null, null],
      ["cmd", "delete_project_record", { projectId: "p1" }],
      ["clear"],
      ["refresh"],
    ]);
    const no = world({ confirms: [false] });
    await no.actions.removeSession(session("s1"));
    expect(no.log).toEqual([]);
  });

  test.each([
    ["the project's next session opens", "s2", [["next", "p1", "s2"]]],
    [
      "with none left, the project stays chosen with an empty conversation",
      null,
      [["next", "p1", null], ["clear"], ["active", "p1", null]],
    ],
  ])("deleting the current session: %s", async (_n, next, after) => {
    const w = world({ confirms: [true], next });
    await w.actions.removeSession(session("s1"));
    expect(w.log).toEqual([
      ["save"],
      ["disconnect"],
      ["active", "p1", null],
      ["cmd", "delete_session_record", { sessionId: "s1" }],
      ["refresh"],
      ...after,
    ]);
  });

  test("a failing command shows its text and does not refresh", async () => {
    const w = world({
      confirms: [true],
      answers: { set_project_archived: new Error("Projeto não encontrado.") },
    });
    await w.actions.setProjectArchived(other, true);
    expect(w.log.slice(1)).toEqual([["banner", "Projeto não encontrado."]]);
  });
});

describe("backup and restore", () => {
  test("backup: the save dialog's path goes to the command; cancelling does nothing", async () => {
    const w = world({ picked: "/home/u/b.json", answers: { backup_catalog: "/home/u/b.json" } });
    await w.actions.backup();
    expect(w.log).toEqual([
      ["cmd", "backup_catalog", { destination: "/home/u/b.json" }],
      ["success", "Backup salvo em /home/u/b.json."],
    ]);
    const none = world({ picked: null });
    await none.actions.backup();
    expect(none.log).toEqual([]);
  });

  test("restore: confirmed, it saves, disconnects, restores, clears every selection and refreshes", async () => {
    const w = world({
      desktop: false,
      prompts: ["/home/u/b.json"],
      confirms: [true],
      answers: { restore_catalog: "/data/catalog.db.pre-restore" },
    });
    await w.actions.restore();
    expect(w.prompts[0]).toMatchObject({
      title: "Restaurar backup do catálogo",
      confirmLabel: "Continuar",
    });
    expect(w.confirms[0]).toMatchObject({ title: "Substituir catálogo atual?", danger: true });
    expect(w.log).toEqual([
      ["save"],
      ["disconnect"],
      ["cmd", "restore_catalog", { source: "/home/u/b.json" }],
      ["active", null, null],
      ["refresh"],
      ["success", "Catálogo restaurado. A cópia anterior ficou em /data/catalog.db.pre-restore."],
    ]);
  });

  test("restore cancelled at the confirmation sends nothing and keeps the session connected", async () => {
    const w = world({ picked: "/b.json", confirms: [false] });
    await w.actions.restore();
    expect(w.log).toEqual([]);
  });

  test.each([
    [
      "a busy goal",
      { goal: "active" },
      [["banner", "Pause ou pare o objetivo antes de restaurar outro catálogo."]],
    ],
    [
      "an unsaved file",
      { unsaved: "x.md" },
      [
        ["file-view"],
        [
          "banner",
          "O arquivo “x.md” tem alterações não salvas. Salve ou descarte antes de restaurar outro catálogo.",
        ],
      ],
    ],
  ])("restore refused with %s", async (_n, o, log) => {
    const w = world({ ...o, picked: "/b.json", confirms: [true] });
    await w.actions.restore();
    expect(w.log).toEqual(log);
  });
});

test("the unsaved-file guard asks whichever editor is registered at the time of the action", async () => {
  const shown: string[] = [];
  const unsavedFiles = new UnsavedFilesLink();
  const w = world({
    files: unsavedFiles,
    picked: "/b.json",
    confirms: [true, true],
    answers: { restore_catalog: "/old" },
  });
  unsavedFiles.provide({
    unsavedFileName: () => "notas.md",
    showFileView: () => void shown.push("notas.md"),
  });
  await w.actions.restore();
  expect(w.commands()).toEqual([]);
  expect(shown).toEqual(["notas.md"]);
  expect(w.log.at(-1)?.[1]).toContain("O arquivo “notas.md” tem alterações não salvas.");
  unsavedFiles.provide(null);
  await w.actions.restore();
  expect(w.commands()).toEqual(["restore_catalog"]);
});

test("messagesThrough cuts at the entry, matching entryId or id", () => {
  expect(messagesThrough([{ id: "a" }, { id: "b" }, { id: "c" }], "b")).toEqual([
    { id: "a" },
    { id: "b" },
  ]);
  expect(messagesThrough([], "b")).toEqual([]);
});
