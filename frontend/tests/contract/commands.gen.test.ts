// The generated command module: each function calls its command with the argument object as
// given, and its types hold the back end's required fields (tsc compiles this file with the
// page, so an `@ts-expect-error` that no longer finds an error fails the build).
import { describe, expect, it } from "vitest";
import {
  COMMAND_NAMES,
  createSession,
  ensureDefaultProject,
  setSessionArchived,
  type CreateSessionRequest,
  type SessionRecord,
} from "../../src/contract/commands.gen";

describe("generated command module", () => {
  it("passes the argument object to its command and answers the reply", async () => {
    const calls: [string, unknown][] = [];
    const invoke = async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return command === "ensure_default_project" ? "p1" : null;
    };
    await createSession(invoke, { request: { projectId: "p1" } });
    await setSessionArchived(invoke, { sessionId: "s1", archived: true });
    expect(await ensureDefaultProject(invoke)).toBe("p1");
    expect(calls).toEqual([
      ["create_session", { request: { projectId: "p1" } }],
      ["set_session_archived", { sessionId: "s1", archived: true }],
      ["ensure_default_project", undefined],
    ]);
    expect(COMMAND_NAMES).toContain("list_catalog");
  });

  it("refuses at compile time a record without its required fields", () => {
    // @ts-expect-error `projectId` is required by the back end's record
    const noProject: CreateSessionRequest = { title: "sem projeto" };
    // @ts-expect-error the times of a session are always written
    const noTimes: SessionRecord = { id: "s", projectId: "p", title: "t", ruvoOrigin: "ruvo" };
    // Optional fields may be left out or null, as the back end reads them.
    const titled: CreateSessionRequest = { projectId: "p", title: null };
    expect([noProject, noTimes, titled]).toHaveLength(3);
  });
});
