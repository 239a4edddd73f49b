// The catalogue's back-end commands, each as one typed function: the only
// place in the page that spells their names and argument shapes. Each
// resolves with the command's answer and rejects with the back end's text.
import type { Invoke, InvokeWithArgs } from "../host/invoke";
import type { CatalogListing, ProjectRecord, SessionImportSummary, SessionRecord } from "./records";

/** The listing's filters; members left out take the back end's defaults. */
export interface ListCatalogRequest {
  query?: string;
  scope?: string;
  projectSort?: string;
  sessionSort?: string;
  includeArchived?: boolean;
  dateRange?: string;
  dateField?: string;
}

export interface CloneSessionRequest {
  sourceSessionId: string;
  title: string;
  ruvoSessionId: string | null;
  ruvoSessionFile: string | null;
  preserveLineage: boolean;
  messages: unknown[];
}

export interface SessionRuntimeRecord {
  sessionId: string;
  ruvoSessionId: string | null;
  ruvoSessionFile: string | null;
  title: string | null;
}

export const listCatalog = (invoke: InvokeWithArgs, request: ListCatalogRequest) =>
  invoke("list_catalog", { request }) as Promise<CatalogListing>;

export async function ensureDefaultProject(invoke: Invoke): Promise<void> {
  await invoke("ensure_default_project");
}

/** Imports the agent's sessions of every project, also looking in `extraRoots`. */
export const syncAllRuvoSessions = (invoke: InvokeWithArgs, extraRoots: string[]) =>
  invoke("sync_all_ruvo_sessions", { extraRoots }) as Promise<SessionImportSummary>;

export const importRuvoSessions = (
  invoke: InvokeWithArgs,
  projectId: string,
  extraRoots: string[],
) => invoke("import_ruvo_sessions", { projectId, extraRoots }) as Promise<SessionImportSummary>;

export const createProject = (
  invoke: InvokeWithArgs,
  request: { name: string; folderPath: string; createFolder: boolean },
) => invoke("create_project", { request }) as Promise<ProjectRecord>;

/** A new session; a title left out or null takes the back end's default. */
export const createSession = (
  invoke: InvokeWithArgs,
  request: { projectId: string; title?: string | null },
) => invoke("create_session", { request }) as Promise<SessionRecord>;

export const cloneSessionRecord = (invoke: InvokeWithArgs, request: CloneSessionRequest) =>
  invoke("clone_session_record", { request }) as Promise<SessionRecord>;

export async function renameProject(
  invoke: InvokeWithArgs,
  projectId: string,
  name: string,
): Promise<void> {
  await invoke("rename_project", { request: { projectId, name } });
}

export async function moveProjectFolder(
  invoke: InvokeWithArgs,
  projectId: string,
  folderPath: string,
): Promise<void> {
  await invoke("move_project_folder", { request: { projectId, folderPath } });
}

export async function setProjectArchived(
  invoke: InvokeWithArgs,
  projectId: string,
  archived: boolean,
): Promise<void> {
  await invoke("set_project_archived", { projectId, archived });
}

export async function deleteProjectRecord(
  invoke: InvokeWithArgs,
  projectId: string,
): Promise<void> {
  await invoke("delete_project_record", { projectId });
}

export async function renameSession(
  invoke: InvokeWithArgs,
  sessionId: string,
  title: string,
): Promise<void> {
  await invoke("rename_session", { request: { sessionId, title } });
}

export async function setSessionArchived(
  invoke: InvokeWithArgs,
  sessionId: string,
  archived: boolean,
): Promise<void> {
  await invoke("set_session_archived", { sessionId, archived });
}

export async function deleteSessionRecord(
  invoke: InvokeWithArgs,
  sessionId: string,
): Promise<void> {
  await invoke("delete_session_record", { sessionId });
}

/** Resolves with the path written. */
export const backupCatalog = (invoke: InvokeWithArgs, destination: string) =>
  invoke("backup_catalog", { destination }) as Promise<string>;

/** Resolves with the path of the safety copy made first. */
export const restoreCatalog = (invoke: InvokeWithArgs, source: string) =>
  invoke("restore_catalog", { source }) as Promise<string>;

/** Stores the agent's identity of a catalogue session. */
export async function saveSessionRuntime(
  invoke: InvokeWithArgs,
  request: SessionRuntimeRecord,
): Promise<void> {
  await invoke("save_session_runtime", { request });
}

/** The stored conversation of a session (unchecked: the caller reads it). */
export const loadSessionMessages = (invoke: InvokeWithArgs, sessionId: string) =>
  invoke("load_session_messages", { sessionId });

export async function markSessionOpened(invoke: InvokeWithArgs, sessionId: string): Promise<void> {
  await invoke("mark_session_opened", { request: { sessionId } });
}

export async function saveSessionMessages(
  invoke: InvokeWithArgs,
  sessionId: string,
  messages: readonly unknown[],
): Promise<void> {
  await invoke("save_session_messages", { request: { sessionId, messages } });
}
