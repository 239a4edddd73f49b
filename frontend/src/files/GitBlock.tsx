// The top bar's project folder action and git block, in the form the bar's room gives it: with
// the branch and its changes, as icons only, or as rows of the bar's overflow menu.
import { FolderOpen, GitBranch } from "lucide-preact";
import type { TopBarForm } from "../shell/topBarRoom";
import { useStore } from "../ui/store";
import type { GitContextController } from "./gitContext";
import { gitBlockView } from "./gitContext";
import * as T from "./texts";

export function ProjectBlock(props: {
  git: GitContextController;
  hasProject: boolean;
  openFolder: () => void;
  form: TopBarForm;
}) {
  const context = useStore(props.git.state);
  const view = context ? gitBlockView(context) : null;
  const menu = props.form === "menu";
  const full = props.form === "label";
  // As an icon alone the block says in its tooltip what it no longer shows.
  const gitTitle = !view
    ? undefined
    : full || menu
      ? view.title
      : [view.branch, view.changesTitle, view.title].filter(Boolean).join(" · ");
  return (
    <div class={`top-bar__project${menu ? " menu__group" : ""}`}>
      <button
        type="button"
        class={menu ? "menu__item" : "icon-button"}
        disabled={!props.hasProject}
        aria-label={T.OPEN_PROJECT_FOLDER}
        title={T.OPEN_PROJECT_FOLDER}
        onClick={props.openFolder}
      >
        <FolderOpen size="1.15em" aria-hidden="true" />
        {menu && T.OPEN_PROJECT_FOLDER}
      </button>
      {view && (
        <span class={menu ? "menu__note top-bar__git" : "top-bar__git"} title={gitTitle}>
          <GitBranch size="1em" aria-hidden="true" />
          {(full || menu) && <span class="top-bar__git-branch">{view.branch}</span>}
          {(full || menu) && view.worktree && <span class="chip">{T.WORKTREE}</span>}
          {(full || menu) && view.changes && (
            <span class="chip top-bar__git-changes" title={view.changesTitle ?? undefined}>
              {view.changes}
            </span>
          )}
        </span>
      )}
    </div>
  );
}
