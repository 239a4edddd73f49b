// The project files' records as the back end answers them (generated from its
// records), and the kinds it names. Pure.

export type FileKind = "directory" | "markdown" | "pdf" | "image" | "archive" | "text" | "unknown";

import type { ProjectFolderArguments } from "../contract/commands.gen";

export type {
  GitContext,
  ProjectDirectoryListing,
  ProjectFileEntry,
  ProjectFilePreview,
} from "../contract/commands.gen";

/** The arguments naming one folder of a project: its top when `relativePath` is empty. */
export const folderArguments = (root: string, relativePath: string): ProjectFolderArguments =>
  relativePath ? { root, relativePath } : { root };
