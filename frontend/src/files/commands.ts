// The project files' back-end commands, each as one typed function: the
// only place in the page that spells their names. Each rejects with the
// back end's text.
import type { InvokeWithArgs } from "../host/invoke";
import type { GitContext, ProjectDirectoryListing, ProjectFilePreview } from "./records";

/** Lists one folder of a project (its top when `relativePath` is empty). */
export const listProjectFiles = (invoke: InvokeWithArgs, root: string, relativePath: string) =>
  invoke(
    "list_project_files",
    relativePath ? { root, relativePath } : { root },
  ) as Promise<ProjectDirectoryListing>;

/** Reads one file for its preview. */
export const readProjectFile = (invoke: InvokeWithArgs, root: string, relativePath: string) =>
  invoke("read_project_file", { root, relativePath }) as Promise<ProjectFilePreview>;

/** Saves the text of a text or Markdown file. */
export const writeProjectFile = async (
  invoke: InvokeWithArgs,
  root: string,
  relativePath: string,
  text: string,
) => {
  await invoke("write_project_file", { root, relativePath, text });
};

/** Renames an entry within its folder. */
export const renameProjectEntry = async (
  invoke: InvokeWithArgs,
  root: string,
  relativePath: string,
  newName: string,
) => {
  await invoke("rename_project_entry", { root, relativePath, newName });
};

/** Deletes a file, or a folder with everything in it when `recursive`. */
export const deleteProjectEntry = async (
  invoke: InvokeWithArgs,
  root: string,
  relativePath: string,
  recursive: boolean,
) => {
  await invoke("delete_project_entry", { root, relativePath, recursive });
};

/** Hands a file to its associated application. */
export const openProjectFile = async (
  invoke: InvokeWithArgs,
  root: string,
  relativePath: string,
) => {
  await invoke("open_project_file", { root, relativePath });
};

/** Shows a path of a project in the file manager (the folder itself when `relativePath` is null). */
export const openProjectLocation = (
  invoke: InvokeWithArgs,
  root: string | null,
  relativePath: string | null,
) => invoke("open_project_location", { root, relativePath });

/** The git context of the project folder; null outside a repository. */
export const getGitContext = async (
  invoke: InvokeWithArgs,
  root: string,
): Promise<GitContext | null> =>
  ((await invoke("get_git_context", { root })) as GitContext | null) ?? null;
