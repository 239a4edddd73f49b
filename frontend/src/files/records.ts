// The project files' records as the back end answers them (generated from its
// records), and the kinds it names. Pure.

export type FileKind = "directory" | "markdown" | "pdf" | "image" | "archive" | "text" | "unknown";

export type {
  GitContext,
  ProjectDirectoryListing,
  ProjectFileEntry,
  ProjectFilePreview,
} from "../contract/commands.gen";
