// The top bar's project folder action and git block.
import { FolderOpen, GitBranch } from "lucide-preact";
import { useStore } from "../ui/store";
import type { GitContextController } from "./gitContext";
import { gitBlockView } from "./gitContext";
import * as T from "./texts";

export function ProjectBlock(props: {
  git: GitContextController;
  hasProject: boolean;
  openFolder: () => void;
}) {
  const context = useStore(props.git.state);
  const view = context ? gitBlockView(context) : null;
  return (
    <div class="top-bar__project">
      <button
        type="button"
        class="top-bar__toggle"
        disabled={!props.hasProject}
        aria-label={T.OPEN_PROJECT_FOLDER}
        title={T.OPEN_PROJECT_FOLDER}
        onClick={props.openFolder}
      >
        <FolderOpen size={16} aria-hidden="true" />
      </button>
      {view && (
        <span class="top-bar__git" title={view.title}>
          <GitBranch size={14} aria-hidden="true" />
          <span class="top-bar__git-branch">{view.branch}</span>
          {view.worktree && <span class="top-bar__git-tag">{T.WORKTREE}</span>}
          {view.changes && (
            <span class="top-bar__git-changes" title={view.changesTitle ?? undefined}>
              {view.changes}
            </span>
          )}
        </span>
      )}
    </div>
  );
}
