// The page's one files panel and git context, wired to the host bridge, the
// current session's folder, message links, the refresh key and the
// unsaved-edits registration.
import { useEffect, useState } from "preact/hooks";
import { provideUnsavedFiles } from "../catalog-actions/unsavedFiles";
import { attachFilesPanel } from "../display/links";
import { filesRefreshKey } from "../display/filesRefresh";
import { bridge } from "../host";
import { opener } from "../session/live";
import { revealPanelView } from "../shell/panelViews";
import { readProjectTreeWidth, writeProjectTreeWidth } from "../storage/layout";
import { lazyView } from "../ui/lazy";
import { useStore } from "../ui/store";
import { FilesController } from "./controller";
import { ProjectBlock } from "./GitBlock";
import { GitContextController } from "./gitContext";
import { PdfPreview } from "./PdfPreview";

const invoke = (command: string, args: Record<string, unknown>) =>
  bridge.invokeCommand(command, args);

export const files = new FilesController({
  invoke,
  createObjectURL: (blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url) => URL.revokeObjectURL(url),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
});

export const gitContext = new GitContextController({
  invoke,
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  visible: () => document.visibilityState !== "hidden",
});

const showFiles = () => revealPanelView("files");

// The panel's code loads when the files view is first shown.
const FilesPanel = lazyView(() => import("./FilesPanel").then((m) => m.FilesPanel));

/**
 * Connects the files panel and the git context to the page for the life of
 * the application; the returned function undoes it and releases every object URL.
 */
export function startFiles(): () => void {
  const follow = (cwd: string | null) => {
    files.setRoot(cwd);
    gitContext.setRoot(cwd);
  };
  follow(opener.current.get()?.cwd ?? null);
  const stopFolder = opener.current.subscribe((c) => follow(c?.cwd ?? null));
  const stopLinks = attachFilesPanel((request) => {
    showFiles();
    void files.handleRequest(request);
  });
  provideUnsavedFiles({ unsavedFileName: () => files.unsavedFileName(), showFileView: showFiles });
  let key = filesRefreshKey.get();
  const stopKey = filesRefreshKey.subscribe((k) => {
    if (k > key) void files.refresh();
    key = k;
  });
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
    stopKey();
    provideUnsavedFiles(null);
    stopLinks();
    stopFolder();
    gitContext.dispose();
    files.dispose();
  };
}

/** The right-hand panel's files view. */
export function FilesView() {
  const [width, setWidth] = useState(() => readProjectTreeWidth());
  useEffect(() => void writeProjectTreeWidth(width), [width]);
  return (
    <FilesPanel
      controller={files}
      desktop={bridge.isDesktop()}
      width={width}
      onWidth={setWidth}
      renderPdf={(base64) => <PdfPreview base64={base64} />}
    />
  );
}

/** The top bar's folder action and git block for the current project. */
export function TopBarProject() {
  const root = useStore(files.state).root;
  return (
    <ProjectBlock
      git={gitContext}
      hasProject={root !== null}
      // A failure shows in the files view's error line: bring the view forward to show it.
      openFolder={() => void files.showLocation(null).then((ok) => ok || showFiles())}
    />
  );
}
