import { describe, expect, test } from "vitest";
import type { SessionController } from "../../src/session/controller";
import { SessionOpener } from "../../src/session/opener";
import { initialSessionState } from "../../src/session/state";
import type { CatalogListing } from "../../src/sidebar/model";
import { linkSession } from "../../src/sidebar/sessionLink";
import { createStore } from "../../src/ui/store";

const listing: CatalogListing = {
  projects: [{ id: "p1", name: "app", folderPath: "/w/app", sessions: [{ id: "s1", projectId: "p1", title: "Origem" }] }],
  projectCount: 1,
  sessionCount: 1,
};

function world(copying = false) {
  const state = createStore(initialSessionState());
  const controller = { state, get snapshot() { return state.get(); } } as unknown as SessionController;
  const calls: string[] = [];
  const opener = new SessionOpener(controller, { invoke: async (c: string) => void calls.push(c) });
  const link = linkSession(controller, opener, () => listing, () => copying);
  return { opener, link, calls, state };
}

describe("session link", () => {
  test("a copy made active becomes the opener's current session, so its conversation is not saved over the source", () => {
    const { opener, link } = world();
    opener.current.set({ sessionId: "s1", projectId: "p1", cwd: "/w/app" });
    expect(link.selection.get()).toEqual({ projectId: "p1", sessionId: "s1" });
    link.setActive("p1", "copy");
    expect(opener.current.get()).toEqual({ sessionId: "copy", projectId: "p1", cwd: "/w/app" });
    link.setActive("p1", null);
    expect(opener.current.get()).toBeNull();
    expect(link.activeSession()).toBeNull();
  });

  test("the goal's status comes from the controller's goal state", () => {
    const { link, state } = world();
    expect(link.goalStatus()).toBeNull();
    state.set((s) => ({ ...s, goalState: { status: "validation-running" } }));
    expect(link.goalStatus()).toBe("validation-running");
  });

  test("opening is refused while a copy is being registered, and for a session not in the listing", async () => {
    await expect(world(true).link.openSession("p1", "s1")).rejects.toThrow("A cópia ou o fork ainda está sendo registrado. Aguarde antes de trocar de sessão.");
    await expect(world().link.openSession("p1", "nope")).rejects.toThrow("Sessão não encontrada.");
  });
});
