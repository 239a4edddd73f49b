// The project files' records as the back end answers them. Pure.

export type FileKind = "directory" | "markdown" | "pdf" | "image" | "archive" | "text" | "unknown";

export interface ProjectFileEntry {
  name: string;
  /** "/" separated, relative to the project folder. */
  relative_path: string;
  kind: FileKind;
  size?: number | null;
  extension?: string | null;
}

export interface ProjectDirectoryListing {
  path: string;
  entries: ProjectFileEntry[];
  truncated: boolean;
}

export interface ProjectFilePreview {
  name: string;
  relative_path: string;
  kind: FileKind;
  language?: string | null;
  size: number;
  /** Text and Markdown files. */
  text?: string | null;
  /** Every other kind. */
  content_base64?: string | null;
}

export interface GitContext {
  repoRoot: string;
  /** "HEAD · <short id>" when detached. */
  branch: string;
  detached: boolean;
  isWorktree: boolean;
  changedFiles?: number | null;
}
