// The conversation view: the messages (drawn by the conversation display),
// the failure banner, the pending interaction request and the composer.
import { useMemo } from "preact/hooks";
import { ConversationDisplay } from "../display";
import { normalizeMessages } from "../messages";
import { isConnected, type SessionController, type SessionOpener, type SessionState } from "../session";
import { SessionFailureBanner, type SessionFailureBannerProps } from "../shell/SessionFailureBanner";
import { useStore } from "../ui/store";
import { Composer } from "./Composer";
import { UiRequestDialog } from "./UiRequestDialog";

export interface ConversationViewProps {
  controller: SessionController;
  /** Opens and tracks the current catalogue session (the composer keys its drafts by it). */
  opener: SessionOpener;
  /** Whether a catalogue session is current (the composer needs one). */
  hasSession: boolean;
  /** The failure banner's buttons, when a session is open. */
  failureActions?: SessionFailureBannerProps["actions"];
}

export function ConversationView({ controller, opener, hasSession, failureActions }: ConversationViewProps) {
  const s: SessionState = useStore(controller.state);
  const messages = useMemo(() => normalizeMessages(s.messages), [s.messages]);
  return (
    <section class="conversation" data-status={s.status}>
      {s.status === "erro" && <SessionFailureBanner statusDetail={s.statusDetail} actions={failureActions} />}
      <p class="conversation__status" role="status">
        {s.statusDetail}
      </p>
      <div class="conversation__messages">
        <ConversationDisplay messages={messages} streaming={s.status === "executando"} connected={isConnected(s.status)} />
      </div>
      {s.uiRequest && <UiRequestDialog request={s.uiRequest} respond={(id, a) => controller.respondUiRequest(id, a)} />}
      <Composer
        controller={controller}
        opener={opener}
        hasSession={hasSession}
        connected={isConnected(s.status)}
        starting={s.status === "iniciando"}
        running={s.status === "executando"}
        send={(text) => controller.sendPrompt(text)}
        stop={() => controller.abort()}
      />
    </section>
  );
}
