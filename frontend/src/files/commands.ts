// The project files' back-end commands, each as one typed function: the
// only place in the page that spells their names. Each rejects with the
// back end's text.
import type { InvokeWithArgs } from "../rpc/client";

/** Lists one folder of a project (its top when `relativePath` is empty). */
export const listProjectFiles = (invoke: InvokeWithArgs, root: string, relativePath: string) =>
  invoke("list_project_files", relativePath ? { root, relativePath } : { root });

/** Shows a path of a project in the file manager. */
export const openProjectLocation = (
  invoke: InvokeWithArgs,
  root: string | null,
  relativePath: string,
) => invoke("open_project_location", { root, relativePath });
