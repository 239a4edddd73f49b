import { describe, expect, it } from "vitest";
import {
  BUILDER_CHANGES_ROLES,
  BUILDER_DISCOVERY_ROLES,
  BUILDER_REVIEW_ROLES,
  BUILDER_ROLES,
} from "../../src/contract/commands.gen";
import { ROLES } from "../../src/goal/roles";

// The back end's role table is the one list of roles: a role added there without its page texts
// fails the type check, and its texts must say something; the output mode follows the table.
describe("Builder roles on the page", () => {
  it("every role of the table has its label, output mode and instruction, and no other", () => {
    expect(Object.keys(ROLES).sort()).toEqual([...BUILDER_ROLES].sort());
    const changes: readonly string[] = BUILDER_CHANGES_ROLES;
    for (const id of BUILDER_ROLES) {
      const role = ROLES[id];
      expect(role.label.trim(), id).not.toBe("");
      expect(role.instruction.trim(), id).not.toBe("");
      expect(role.output, id).toBe(changes.includes(id) ? "changes" : "analysis");
    }
  });

  it("reviewers and discovery roles only analyse", () => {
    for (const id of [...BUILDER_REVIEW_ROLES, ...BUILDER_DISCOVERY_ROLES])
      expect(ROLES[id].output, id).toBe("analysis");
  });
});
