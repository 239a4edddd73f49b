// The session area of the main column: it starts the controller, connects
// by itself once at start, and holds the conversation and the connection card.
import { useEffect, useState } from "preact/hooks";
import { bridge } from "../host";
import { installAgent } from "../host/services";
import { SupersededError, type SessionController, type SessionOpener } from "../session";
import { AUTO_CONNECT, AUTO_CONNECT_RETRY } from "../session/texts";
import { ConnectionCard } from "../settings/connection/ConnectionCard";
import { CARD_TITLE } from "../settings/connection/texts";
import { feedback } from "../shell/feedback";
import { useStore } from "../ui/store";
import { ConversationView } from "./ConversationView";
import "./conversation.css";

export interface SessionAreaProps {
  controller: SessionController;
  opener: SessionOpener;
  desktop: boolean;
}

export function SessionArea({ controller, opener, desktop }: SessionAreaProps) {
  const current = useStore(opener.current);
  const s = useStore(controller.state);
  const [cardOpen, setCardOpen] = useState(false);
  const [autoFailed, setAutoFailed] = useState(false);

  const autoConnect = async () => {
    feedback.beginAction();
    try {
      await opener.autoConnect();
      setAutoFailed(false);
    } catch (err) {
      if (err instanceof SupersededError) return;
      setAutoFailed(true);
      const text = err instanceof Error ? err.message : String(err);
      controller.state.set((st) => ({ ...st, status: "erro", statusDetail: text }));
    }
  };

  useEffect(() => {
    let live = true;
    void controller.start().then(() => {
      const probe = controller.snapshot.probe;
      if (live && !opener.current.get() && (probe.available || !desktop)) void autoConnect();
    });
    return () => {
      live = false;
    };
  }, [controller]);

  const reconnect = async () => {
    const cur = opener.current.get();
    if (!cur) return;
    const projects = await opener.listProjects();
    const project = projects.find((p) => p.id === cur.projectId);
    const session = project?.sessions.find((x) => x.id === cur.sessionId);
    if (!project || !session) return;
    await opener.openSession(session, project, { fresh: true });
  };

  return (
    <div class="session-area">
      <div class="session-area__bar">
        <button type="button" class="session-area__connection" aria-expanded={cardOpen} onClick={() => setCardOpen((o) => !o)}>
          {CARD_TITLE}
        </button>
        {!current && !s.isBooting && (
          <button type="button" onClick={() => void autoConnect()}>
            {autoFailed ? AUTO_CONNECT_RETRY : AUTO_CONNECT}
          </button>
        )}
      </div>
      {cardOpen && (
        <ConnectionCard
          controller={controller}
          desktop={desktop}
          hasSession={current !== null}
          saveNow={() => opener.flushSave()}
          reconnect={reconnect}
          install={(onProgress) => installAgent(bridge, onProgress)}
          onClose={() => setCardOpen(false)}
        />
      )}
      <ConversationView
        controller={controller}
        opener={opener}
        hasSession={current !== null}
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
