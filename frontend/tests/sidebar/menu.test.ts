// The project and session menus' items as the model lists them: which appear, which are off and
// why, for the open row and the others.
import { describe, expect, it } from "vitest";
import { menuItems, type MenuContext, type MenuTarget } from "../../src/sidebar/model";
import * as T from "../../src/sidebar/texts";

const TIMES = { createdAt: 0, updatedAt: 0, lastOpenedAt: 0 };
const project = {
  id: "p1",
  name: "App",
  folderPath: "/w/app",
  folderAvailable: true,
  ...TIMES,
  sessions: [],
};
const session = {
  id: "s1",
  projectId: "p1",
  title: "Primeira",
  ruvoOrigin: "roruvo",
  messageCount: 0,
  ...TIMES,
};
const base: MenuContext = {
  pinnedProjectIds: [],
  pinnedSessionIds: [],
  activeProjectId: "p1",
  activeSessionId: "s1",
  goalActive: false,
  canCopy: true,
};

const shown = (target: MenuTarget, c: Partial<MenuContext>) =>
  menuItems(target, { ...base, ...c }).map((i) => [i.label, i.disabled === true, i.hint ?? null]);

describe("the sidebar's menus", () => {
  const guarded = [
    [T.RENAME_PROJECT, T.GOAL_HINT_RENAME],
    [T.REPOINT_FOLDER, T.GOAL_HINT_FOLDER],
    [T.ARCHIVE_PROJECT, T.GOAL_HINT_ARCHIVE],
    [T.REMOVE_FROM_CATALOG, T.GOAL_HINT_REMOVE],
  ];

  it.each([
    ["no goal running", "p1", false, false],
    ["a goal running in another project", "p2", true, false],
    ["a goal running in this project", "p1", true, true],
  ])("a project's menu with %s", (_, activeProjectId, goalActive, locked) => {
    expect(shown({ kind: "project", project }, { activeProjectId, goalActive })).toEqual([
      [T.PIN_PROJECT, false, null],
      [T.IMPORT_SESSIONS, false, null],
      [T.NEW_SESSION, false, null],
      ...guarded.map(([label, hint]) => [label, locked, locked ? hint : null]),
    ]);
  });

  it("a pinned, archived project offers to unpin and restore it", () => {
    const labels = menuItems(
      { kind: "project", project: { ...project, archivedAt: 5 } },
      { ...base, pinnedProjectIds: ["p1"] },
    ).map((i) => i.label);
    expect(labels).toContain(T.UNPIN_PROJECT);
    expect(labels).toContain(T.RESTORE_PROJECT);
  });

  it.each([
    ["the open session, copies allowed", "s1", true, [false, false]],
    ["the open session while a copy is being registered or offline", "s1", false, [true, true]],
    ["another session", "s2", true, null],
  ] as const)("a session's menu for %s", (_, activeSessionId, canCopy, copies) => {
    const items = shown({ kind: "session", session, project }, { activeSessionId, canCopy });
    expect(items).toEqual([
      [T.PIN_SESSION, false, null],
      ...(copies
        ? [
            [T.DUPLICATE_SESSION, copies[0], null],
            [T.FORK_SESSION, copies[1], null],
          ]
        : []),
      [T.ARCHIVE_SESSION, false, null],
      [T.RENAME_SESSION, false, null],
      [T.REMOVE_FROM_CATALOG, false, null],
    ]);
  });
});
