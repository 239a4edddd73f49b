// The files panel's places on the page: the right-hand panel's files view
// and the top bar's folder action and git block.
import { useEffect, useState } from "preact/hooks";
import { readProjectTreeWidth, writeProjectTreeWidth } from "../storage/layout";
import { lazyView } from "../ui/lazy";
import { useStore } from "../ui/store";
import type { FilesController } from "./controller";
import type { TopBarForm } from "../shell/topBarRoom";
import { ProjectBlock } from "./GitBlock";
import type { GitContextController } from "./gitContext";
import { PdfPreview } from "./PdfPreview";

// The panel's code loads when the files view is first shown.
const FilesPanel = lazyView(() => import("./FilesPanel").then((m) => m.FilesPanel));

/** The right-hand panel's files view. */
export function FilesView(props: {
  files: FilesController;
  desktop: boolean;
  /** The project's name for the heading; without it the folder's last name stands in. */
  projectName?: string | null;
}) {
  const [width, setWidth] = useState(() => readProjectTreeWidth());
  useEffect(() => void writeProjectTreeWidth(width), [width]);
  return (
    <FilesPanel
      controller={props.files}
      desktop={props.desktop}
      projectName={props.projectName ?? null}
      width={width}
      onWidth={setWidth}
      renderPdf={(base64) => <PdfPreview base64={base64} />}
    />
  );
}

/** The top bar's folder action and git block for the current project. */
export function TopBarProject(props: {
  files: FilesController;
  git: GitContextController;
  /** Brings the files view forward. */
  showFiles: () => void;
  form: TopBarForm;
}) {
  const { files, showFiles } = props;
  const root = useStore(files.state).root;
  return (
    <ProjectBlock
      form={props.form}
      git={props.git}
      hasProject={root !== null}
      // A failure shows in the files view's error line: bring the view forward to show it.
      openFolder={() => void files.showLocation(null).then((ok) => ok || showFiles())}
    />
  );
}
