// The conversation view: the messages (drawn by the conversation display),
// the failure banner, the pending interaction request and the composer.
// The session cards are drawn by the right-hand panel's activity view.
import { useEffect, useMemo, useRef } from "preact/hooks";
import {
  ConversationDisplay,
  FileChangeWatch,
  type AgentMissing,
  type MessageLinks,
  runHeadline,
} from "../display";
import type { RoutedSend } from "../composer/ComposerPanel";
import type { ComposerHost } from "../composer/host";
import { normalizeMessages } from "../messages";
import { statusLine } from "../goal/display";
import { goalRunning } from "../goal/state";
import {
  connectionPending,
  isConnected,
  sessionTexts,
  type SessionController,
  type SessionOpener,
  type SessionState,
} from "../session";
import {
  SessionFailureBanner,
  type SessionFailureBannerProps,
} from "../shell/SessionFailureBanner";
import type { Signal } from "../ui/signal";
import { lazyView } from "../ui/lazy";
import { useStore } from "../ui/store";
import { Composer } from "./Composer";

// The agent's questions are rare: their dialog loads when the first one arrives.
const UiRequestDialog = lazyView(() => import("./UiRequestDialog").then((m) => m.UiRequestDialog));

export interface ConversationViewProps {
  controller: SessionController;
  /** Opens and tracks the current catalogue session (the composer keys its drafts by it). */
  opener: SessionOpener;
  /** Whether a catalogue session is current (the composer needs one). */
  hasSession: boolean;
  /** The failure banner's buttons, when a session is open. */
  failureActions?: SessionFailureBannerProps["actions"];
  /** What the automatic connection is doing, shown while no session is connected. */
  idleStatus?: string | null;
  /** The first-access card's connect button, when a connection can start from it. */
  connect?: { label: string; run: () => void } | null;
  /** Forks the session at a message's entry; without it messages offer no fork. */
  onFork?: (entryId: string) => void;
  /** How paths and addresses in messages are opened. */
  links: Pick<MessageLinks, "openPath" | "openLink">;
  /** The composer's page services. */
  composerHost: ComposerHost;
  /** The page's signals between the conversation, the composer and the files panel. */
  signals?: ConversationSignals;
  /** Hands the composer's draft to the goal card as a Builder objective. */
  toBuilder?: (draft: string) => boolean;
  /** The agent executable is missing: the empty state's actions replace the failure banner. */
  agentMissing?: AgentMissing | null;
  /** The composer's send with auto routing. */
  send?: RoutedSend;
}

/** What the conversation raises and the composer hears. */
export interface ConversationSignals {
  /** Text for the composer's draft: selection actions, example prompts. */
  composerText: Signal<string>;
  /** A step that may have changed the project's files finished. */
  filesChanged: Signal<void>;
  /** The composer should take the keyboard focus. */
  composerFocus?: Signal<void>;
}

/**
 * The line above the conversation: the last status text, except that the
 * "ready" texts left from the reading give way to the run's headline while a
 * run goes on (the status bar already says it is running), and to the goal's
 * line while a goal runs.
 */
export function conversationStatusLine(s: SessionState, pendingText: string | null = null): string {
  // A failure's text belongs to its banner (technical lines folded under "Detalhes técnicos");
  // while the start connects, the probe's "choose and connect" advice is not true yet.
  if (s.status === "erro") return "";
  if (pendingText !== null) return pendingText;
  const readyText =
    s.statusDetail === sessionTexts.SESSION_READY ||
    s.statusDetail === sessionTexts.SESSION_FILE_GONE_DONE;
  if (!readyText) return s.statusDetail;
  if (s.status === "executando") return runHeadline(true, s.activity, false);
  // Between a running goal's turns the session is not waiting for instructions: the goal's line.
  return s.goalState && goalRunning(s.goalState) ? statusLine(s.goalState.status) : s.statusDetail;
}

export function ConversationView({
  controller,
  opener,
  hasSession,
  failureActions,
  idleStatus,
  connect,
  onFork,
  links,
  composerHost,
  signals,
  toBuilder,
  agentMissing,
  send,
}: ConversationViewProps) {
  const s: SessionState = useStore(controller.state);
  const current = useStore(opener.current);
  const pending = connectionPending(s, useStore(opener.autoPhase));
  // While a connection is pending its progress is said once: in the empty conversation when
  // there is nothing to show yet (never a blank area), else in the line above the messages.
  const pendingText = idleStatus ?? s.statusDetail;
  const messages = useMemo(() => normalizeMessages(s.messages), [s.messages]);
  const fileChanges = useRef<FileChangeWatch | null>(null);
  fileChanges.current ??= new FileChangeWatch();
  useEffect(() => {
    if (fileChanges.current!.update(s.activity)) signals?.filesChanged.emit();
  }, [s.activity]);
  // Stable handlers (rows and markdown blocks redraw when they change) that read the latest folder.
  const where = useRef({ folder: null as string | null, links });
  where.current = { folder: current?.cwd || s.cwd || null, links };
  const handlers = useMemo(
    () => ({
      onOpenPath: (path: string) => void where.current.links.openPath(path, where.current.folder),
      onOpenLink: (href: string) => void where.current.links.openLink(href),
    }),
    [],
  );
  // The same element while its inputs stay: a streamed update redraws the messages, not the composer.
  const connected = isConnected(s.status);
  const starting = s.status === "iniciando";
  const running = s.status === "executando";
  const composer = useMemo(
    () => (
      <Composer
        controller={controller}
        opener={opener}
        hasSession={hasSession}
        connected={connected}
        starting={starting}
        pending={pending}
        running={running}
        stop={() => controller.abort()}
        host={composerHost}
        inserts={signals?.composerText.listen}
        filesChanged={signals?.filesChanged.listen}
        focusRequests={signals?.composerFocus?.listen}
        toBuilder={toBuilder}
        send={send}
      />
    ),
    [
      controller,
      opener,
      composerHost,
      hasSession,
      connected,
      starting,
      pending,
      running,
      signals,
      toBuilder,
      send,
    ],
  );
  return (
    <section class="conversation" data-status={s.status}>
      {s.status === "erro" && !agentMissing && (
        <SessionFailureBanner statusDetail={s.statusDetail} actions={failureActions} />
      )}
      <p class="conversation__status" role="status">
        {pending && messages.length === 0
          ? ""
          : conversationStatusLine(s, pending ? pendingText : null)}
      </p>
      <div class="conversation__messages">
        <ConversationDisplay
          messages={messages}
          timed={s.messages}
          streaming={s.status === "executando"}
          connected={isConnected(s.status)}
          starting={pending}
          idleStatus={pending ? pendingText : idleStatus}
          connect={connect}
          agentMissing={agentMissing}
          goal={
            s.goalState
              ? { line: statusLine(s.goalState.status), objective: s.goalState.objective }
              : null
          }
          onOpenPath={handlers.onOpenPath}
          onOpenLink={handlers.onOpenLink}
          onComposerText={signals?.composerText.emit}
          onExamplePrompt={signals?.composerText.emit}
          onFork={onFork}
        />
      </div>
      {s.uiRequest && (
        <UiRequestDialog
          request={s.uiRequest}
          respond={(id, a) => controller.respondUiRequest(id, a)}
        />
      )}
      {composer}
    </section>
  );
}
