// A first conversation view: the messages as they stream, the failure
// banner, the pending interaction request and the composer. The full
// display (tools, images, markdown) is drawn elsewhere later.
import { useRef, useEffect } from "preact/hooks";
import { messageText, type AgentMessage } from "../messages/types";
import { isConnected, type SessionController, type SessionState } from "../session";
import { SessionFailureBanner, type SessionFailureBannerProps } from "../shell/SessionFailureBanner";
import { useStore } from "../ui/store";
import { Composer } from "./Composer";
import { UiRequestDialog } from "./UiRequestDialog";

function visible(m: AgentMessage): boolean {
  if (m.display === false) return false;
  return m.role === "user" || m.role === "assistant" || m.role === "system" || m.role === "custom";
}

function MessageItem({ message }: { message: AgentMessage }) {
  const text = messageText(message);
  return (
    <li class={`message message--${message.role}`} data-role={message.role}>
      {text && <p class="message__text">{text}</p>}
      {typeof message.errorMessage === "string" && message.errorMessage && <p class="message__error">{message.errorMessage}</p>}
    </li>
  );
}

export interface ConversationViewProps {
  controller: SessionController;
  /** Whether a catalogue session is current (the composer needs one). */
  hasSession: boolean;
  /** The failure banner's buttons, when a session is open. */
  failureActions?: SessionFailureBannerProps["actions"];
}

export function ConversationView({ controller, hasSession, failureActions }: ConversationViewProps) {
  const s: SessionState = useStore(controller.state);
  const end = useRef<HTMLLIElement>(null);
  const messages = s.messages.filter(visible);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [messages.length, messages[messages.length - 1]]);
  return (
    <section class="conversation" data-status={s.status}>
      {s.status === "erro" && <SessionFailureBanner statusDetail={s.statusDetail} actions={failureActions} />}
      <p class="conversation__status" role="status">
        {s.statusDetail}
      </p>
      <ol class="conversation__messages">
        {messages.map((m, i) => (
          <MessageItem key={m.localId ?? m.entryId ?? i} message={m} />
        ))}
        <li ref={end} class="conversation__end" aria-hidden="true" />
      </ol>
      {s.uiRequest && <UiRequestDialog request={s.uiRequest} respond={(id, a) => controller.respondUiRequest(id, a)} />}
      <Composer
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
