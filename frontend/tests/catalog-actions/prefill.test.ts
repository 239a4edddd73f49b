import { describe, expect, it } from "vitest";
import { addProjectPrefill } from "../../src/catalog-actions/AddProjectDialog";

describe("the add-folder field's first value", () => {
  it.each([
    ["no active project", null, [], ""],
    [
      "the active project's parent, ready for a sibling",
      "/home/u/app",
      ["/home/u/app"],
      "/home/u/",
    ],
    ["a trailing slash on the active folder", "/home/u/app/", ["/home/u/app/"], "/home/u/"],
    ["a parent that is itself a project", "/home/u/app", ["/home/u/app", "/home/u"], ""],
    ["a project at the root", "/app", ["/app"], ""],
    ["a Windows folder", "D:\\Repos\\app", ["D:\\Repos\\app"], "D:\\Repos\\"],
  ])("%s", (_n, active, projects, prefill) =>
    expect(addProjectPrefill(active, projects)).toBe(prefill),
  );
});
