// The files feature: the files panel and the git context of the current
// session's folder.
import { FilesController } from "../files/controller";
import { GitContextController } from "../files/gitContext";
import type { PageHost } from "./host";
import { revealPanelView } from "./panel";
import type { Wiring } from "./wiring";

export interface FilesFeature {
  files: FilesController;
  gitContext: GitContextController;
}

/** Builds the files panel's and the git context's controllers. Page thread; once per page. */
export function buildFiles(host: PageHost): FilesFeature {
  const { invoke } = host;
  const files = new FilesController({
    invoke,
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    ...host.timers,
  });
  const gitContext = new GitContextController({
    invoke,
    now: host.now,
    ...host.intervals,
    visible: host.visible,
  });
  return { files, gitContext };
}

/**
 * Connects the files panel and the git context to the page for the life of
 * the application: the current session's folder, message links, the agent's
 * file changes, unsaved edits and the window's focus. The returned function
 * undoes it and releases every object URL.
 */
export function startFiles(
  w: Pick<
    Wiring,
    | "files"
    | "gitContext"
    | "opener"
    | "sessionLink"
    | "events"
    | "panelView"
    | "messageLinks"
    | "unsavedFiles"
  >,
): () => void {
  const { files, gitContext, opener } = w;
  const showFiles = () => revealPanelView(w, "files");
  const follow = (cwd: string | null) => {
    files.setRoot(cwd);
    gitContext.setRoot(cwd);
  };
  // The files view belongs to the project: a moment with no current session (a copy being
  // registered, the current session deleted) keeps it while the project stays chosen.
  const chosenProject = () => w.sessionLink.selection.get().projectId;
  const followCurrent = (c: { cwd: string } | null) => {
    if (c) follow(c.cwd);
    else if (chosenProject() === null) follow(null);
  };
  followCurrent(opener.current.get());
  const stopCurrent = opener.current.subscribe(followCurrent);
  const stopProject = w.sessionLink.selection.subscribe((sel) => {
    if (sel.projectId === null && !opener.current.get()) follow(null);
  });
  const stopFolder = () => {
    stopCurrent();
    stopProject();
  };
  const stopLinks = w.messageLinks.attachFilesPanel((request) => {
    showFiles();
    void files.handleRequest(request);
  });
  w.unsavedFiles.provide({
    unsavedFileName: () => files.unsavedFileName(),
    showFileView: showFiles,
  });
  const stopChanges = w.events.filesChanged.listen(() => void files.refresh());
  const awake = () => {
    if (document.visibilityState === "hidden") return;
    files.refreshSoon();
    gitContext.request(false);
  };
  window.addEventListener("focus", awake);
  document.addEventListener("visibilitychange", awake);
  return () => {
    window.removeEventListener("focus", awake);
    document.removeEventListener("visibilitychange", awake);
    stopChanges();
    w.unsavedFiles.provide(null);
    stopLinks();
    stopFolder();
    gitContext.dispose();
    files.dispose();
  };
}
