// The browser feature: the managed browser of the session's folder and the
// preview of local servers in the right-hand panel.
import { BrowserController, MCP_ENTRY_NAME } from "../browser/controller";
import { PreviewController } from "../browser/preview";
import { managedBrowserAction, saveMcpServer } from "../contract/commands.gen";
import { layoutMode } from "../shell/layout";
import { binaryOf, type PageHost } from "./host";
import { revealPanelView } from "./panel";
import type { SessionFeature } from "./session";
import type { Wiring } from "./wiring";

export interface BrowserFeature {
  browser: BrowserController;
  preview: PreviewController;
}

/** Builds the managed browser's and the preview's controllers. Page thread; once per page. */
export function buildBrowser(host: PageHost, { session }: SessionFeature): BrowserFeature {
  const { invoke } = host;
  const browser = new BrowserController({
    action: (root, action, args) => managedBrowserAction(invoke, { root, action, args }),
    saveEntry: (root, command, args) =>
      saveMcpServer(invoke, {
        request: {
          binary: binaryOf(session.state.get().binary),
          scope: "project",
          projectPath: root,
          name: MCP_ENTRY_NAME,
          transport: "stdio",
          command,
          args,
        },
      }),
    ...host.intervals,
    visible: host.visible,
  });
  const preview = new PreviewController({
    copy: (text) => navigator.clipboard.writeText(text),
    openExternal: (url) => host.bridge.openExternal(url),
    ...host.timers,
  });
  return { browser, preview };
}

/**
 * Connects the browser view for the life of the application: the managed
 * browser follows the current session's folder, and links to a local server
 * open in the preview where the window has room for the panel (else the
 * external browser takes them). The returned function undoes it.
 */
export function startBrowser(
  w: Pick<Wiring, "browser" | "preview" | "opener" | "events" | "panelView" | "messageLinks">,
): () => void {
  const { browser, preview, opener } = w;
  browser.setRoot(opener.current.get()?.cwd ?? null);
  const stopFolder = opener.current.subscribe((c) => browser.setRoot(c?.cwd ?? null));
  const stopLinks = w.messageLinks.attachPreview((href) => {
    if (layoutMode(window.innerWidth).panelClosed || !preview.open(href)) return false;
    revealPanelView(w, "preview");
    return true;
  });
  return () => {
    stopLinks();
    stopFolder();
  };
}
