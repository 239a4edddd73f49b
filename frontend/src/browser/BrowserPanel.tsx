// The browser and previews view: the heading, the three tabs and the shown one. The
// managed browser's snapshots run only while its tab is drawn.
import { useEffect } from "preact/hooks";
import { useStore } from "../ui/store";
import {
  LocalDocuments,
  ManagedBrowser,
  PreviewFrame,
  type ManagedProps,
  type PreviewProps,
} from "./BrowserSections";
import type { BrowserTab } from "./preview";
import * as T from "./texts";
import "./browser.css";

export type BrowserPanelProps = ManagedProps & PreviewProps;

const TABS: readonly [BrowserTab, string][] = [
  ["managed", T.TAB_MANAGED],
  ["preview", T.TAB_PREVIEW],
  ["documents", T.TAB_DOCUMENTS],
];

function Watched(props: ManagedProps) {
  useEffect(() => props.browser.watch(), [props.browser]);
  return <ManagedBrowser {...props} />;
}

export function BrowserPanel(props: BrowserPanelProps) {
  const s = useStore(props.preview.state);
  return (
    <div class="browser">
      <header class="browser__head">
        <span class="browser__eyebrow">{T.EYEBROW}</span>
        <strong>{T.TITLE}</strong>
      </header>
      <div class="browser__tabs" role="tablist">
        {TABS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={s.tab === id}
            onClick={() => props.preview.choose(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <div class="browser__body" role="tabpanel">
        {s.tab === "managed" && <Watched {...props} />}
        {s.tab === "preview" && <PreviewFrame {...props} />}
        {s.tab === "documents" && <LocalDocuments />}
      </div>
    </div>
  );
}
