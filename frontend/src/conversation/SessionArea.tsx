// The session area of the main column: it starts the controller, connects
// by itself once at start (after the catalogue settled), and holds the top
// bar and the conversation.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  SupersededError,
  connectionPending,
  type SessionController,
  type SessionOpener,
} from "../session";
import { displayTexts } from "../display";
import { AUTO_CONNECT, AUTO_CONNECT_RETRY } from "../session/texts";
import { reconnectCurrent } from "../settings/connection/reconnect";
import type { FeedbackCenter } from "../shell/feedback";
import { Plug } from "lucide-preact";
import { TopBar, type TopBarItem } from "../shell/TopBar";
import { textEm } from "../shell/topBarRoom";
import { useStore, useStoreView } from "../ui/store";
import type { RoutedSend } from "../composer/ComposerPanel";
import {
  ConversationView,
  type ConversationSignals,
  type ConversationViewProps,
} from "./ConversationView";
import "./conversation.css";
import { errorText } from "../host/errors";

export interface SessionAreaProps {
  controller: SessionController;
  opener: SessionOpener;
  desktop: boolean;
  /** The page's operation feedback and action banner. */
  feedback: Pick<FeedbackCenter, "show" | "beginAction">;
  links: ConversationViewProps["links"];
  composerHost: ConversationViewProps["composerHost"];
  /** The top bar's session controls (model, thinking level). */
  controls?: TopBarItem[];
  signals?: ConversationSignals;
  /** Forks the session at a message's entry. */
  onFork?: (entryId: string) => void;
  /** Hands the composer's draft to the goal card as a Builder objective. */
  toBuilder?: (draft: string) => boolean;
  /** The agent is missing and the user chose how to get it (desktop window). */
  onAgentWanted?: (how: "install" | "path") => void;
  /** The composer's send with auto routing. */
  send?: RoutedSend;
}

export function SessionArea(props: SessionAreaProps) {
  const { controller, opener, desktop, feedback, controls = [] } = props;
  const current = useStore(opener.current);
  // What the area draws of the session: a streamed update leaves the top bar alone.
  const s = useStoreView(controller.state, (v) => ({
    isBooting: v.isBooting,
    status: v.status,
    available: v.probe.available,
    // Shown only while the agent is missing.
    missing: v.probe.available ? "" : v.probe.error || v.statusDetail,
  }));
  const [autoFailed, setAutoFailed] = useState(false);

  const phase = useStore(opener.autoPhase);
  const pending = connectionPending(s, phase);
  const onAgentWanted = props.onAgentWanted;
  // Connecting cannot work without the executable: the empty state offers the ways to get it.
  const agentMissing =
    desktop && !s.isBooting && !s.available && onAgentWanted
      ? {
          detail: s.missing,
          onInstall: () => onAgentWanted("install"),
          onChoosePath: () => onAgentWanted("path"),
        }
      : null;

  const autoConnect = async (atStart = false) => {
    feedback.beginAction();
    try {
      await opener.autoConnect(atStart);
      setAutoFailed(false);
    } catch (err) {
      if (err instanceof SupersededError) return;
      setAutoFailed(true);
      const text = errorText(err);
      controller.showFailure(text);
    }
  };

  useEffect(() => {
    let live = true;
    void controller.start().then(() => {
      const probe = controller.snapshot.probe;
      if (live && !opener.current.get() && (probe.available || !desktop)) void autoConnect(true);
    });
    return () => {
      live = false;
    };
  }, [controller]);

  // The agent found from the empty state (installed, or its path typed): connect as the start
  // would have, had it been there.
  const found = !s.isBooting && s.available;
  const wasMissing = useRef(false);
  useEffect(() => {
    if (!found) wasMissing.current = !s.isBooting;
    else if (wasMissing.current && !opener.current.get()) {
      wasMissing.current = false;
      void autoConnect();
    }
  }, [found, s.isBooting]);

  const reconnect = () => {
    feedback.beginAction();
    return reconnectCurrent(opener);
  };

  // The first-access card offers the connection whenever one can start (it picks the current
  // session first); the top bar only while no session is current.
  const connect =
    !s.isBooting && !pending && !agentMissing
      ? { label: autoFailed ? AUTO_CONNECT_RETRY : AUTO_CONNECT, run: () => void autoConnect() }
      : null;
  return (
    <div class="session-area">
      <TopBar
        items={
          connect && !current ? [connectItem(connect.label, connect.run), ...controls] : controls
        }
      />
      <ConversationView
        controller={controller}
        opener={opener}
        hasSession={current !== null}
        links={props.links}
        composerHost={props.composerHost}
        signals={props.signals}
        onFork={props.onFork}
        toBuilder={props.toBuilder}
        agentMissing={agentMissing}
        send={props.send}
        connect={connect}
        idleStatus={
          phase === "waiting"
            ? displayTexts.AUTO_CONNECTING
            : phase === "connecting"
              ? displayTexts.PREPARING
              : null
        }
        failureActions={
          current
            ? {
                reloadHistory: () => controller.hydrateCurrentSession(),
                reconnect: () => void reconnect().catch(() => {}),
                warn: (message) => feedback.show("warning", message),
              }
            : undefined
        }
      />
    </div>
  );
}

/** "Conectar ao Ruvo" in the top bar: among the last to give up its label, never in the menu. */
function connectItem(text: string, connect: () => void): TopBarItem {
  return {
    id: "connect",
    priority: 70,
    label: textEm(text.length) + 2.6,
    icon: 2.4,
    menu: false,
    render: (form) => (
      <button
        key="connect"
        type="button"
        class={`button button--primary top-bar__auto${form === "icon" ? " icon-button" : ""}`}
        aria-label={text}
        title={text}
        onClick={connect}
      >
        <Plug size="1.15em" aria-hidden="true" />
        {form === "label" && text}
      </button>
    ),
  };
}
