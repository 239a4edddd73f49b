import { Bug, RefreshCw } from "lucide-preact";
import type { Ref } from "preact";
import { versionStamp, versionStampTitle } from "./buildInfo";
import {
  agentStatusText,
  connectionTitle,
  contextText,
  syncText,
  warningsText,
  type SyncState,
} from "./status";
import { REPORT_PROBLEM } from "./texts";

export interface StatusBarProps {
  desktop: boolean;
  agentStatus: string;
  agentPath: string | null;
  companionBase: string;
  sync: SyncState;
  contextPercent: number | null;
  warnings: number;
  /** The goal's status line; shown where the goal card may be out of sight. */
  goalLine?: string | null;
  /** Asks the sidebar for the listing again ("Atualizar biblioteca"). */
  onRefreshLibrary?: () => void;
  /** Opens or closes the connection card. */
  onToggleConnection?: () => void;
  connectionOpen?: boolean;
  connectionButton?: Ref<HTMLButtonElement>;
  /** Opens the manual report dialog. */
  onReport?: () => void;
  reportButton?: Ref<HTMLButtonElement>;
}

export const REFRESH_LIBRARY = "Atualizar biblioteca";

export function StatusBar(p: StatusBarProps) {
  return (
    <footer class="status-bar">
      <button
        type="button"
        class="status-bar__agent"
        ref={p.connectionButton}
        aria-haspopup="dialog"
        aria-expanded={p.connectionOpen ?? false}
        title={connectionTitle(p.desktop, p.agentPath, p.companionBase)}
        onClick={p.onToggleConnection}
      >
        {agentStatusText(p.agentStatus)}
      </button>
      <span class="status-bar__sync">{syncText(p.sync)}</span>
      {p.onRefreshLibrary && (
        <button
          type="button"
          class="icon-button status-bar__refresh"
          aria-label={REFRESH_LIBRARY}
          title={REFRESH_LIBRARY}
          onClick={p.onRefreshLibrary}
        >
          <RefreshCw size="1em" aria-hidden="true" />
        </button>
      )}
      {p.goalLine && (
        <span class="status-bar__goal" role="status">
          {p.goalLine}
        </span>
      )}
      <span class="status-bar__context">{contextText(p.contextPercent)}</span>
      <span class="status-bar__warnings">{warningsText(p.warnings)}</span>
      {p.onReport && (
        <button
          type="button"
          class="status-bar__report"
          ref={p.reportButton}
          aria-haspopup="dialog"
          aria-label={REPORT_PROBLEM}
          title={REPORT_PROBLEM}
          onClick={p.onReport}
        >
          <Bug size="1em" aria-hidden="true" />
          <span class="status-bar__report-label">{REPORT_PROBLEM}</span>
        </button>
      )}
      <span class="status-bar__version" title={versionStampTitle()}>
        {versionStamp()}
      </span>
    </footer>
  );
}
