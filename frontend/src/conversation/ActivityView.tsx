// The right-hand panel's activity view: the session cards (run activity,
// subagents, context) over the local performance panel.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useRef } from "preact/hooks";
import { InterruptedRunKeeper, SessionCards } from "../display";
import { normalizeMessages } from "../messages";
import type { SessionController } from "../session";
import { useStore } from "../ui/store";
import { errorText } from "../host/errors";

export function ActivityView({
  controller,
  warn: say,
  children,
}: {
  controller: SessionController;
  /** Shows a warning to the user. */
  warn: (message: string) => void;
  children?: ComponentChildren;
}) {
  const warn = (err: unknown) => say(errorText(err));
  const s = useStore(controller.state);
  const messages = useMemo(() => normalizeMessages(s.messages), [s.messages]);
  const keeper = useRef<InterruptedRunKeeper | null>(null);
  keeper.current ??= new InterruptedRunKeeper();
  const agentSessionId = s.session?.sessionId;
  useEffect(() => keeper.current!.update(agentSessionId, s.status, controller.interruptedRun), [s]);
  const interrupted = useMemo(
    () => (s.status === "executando" ? null : keeper.current!.stored(agentSessionId)),
    [agentSessionId, s.status, s.activity],
  );
  return (
    <div class="activity-view">
      <SessionCards
        state={s}
        messages={messages}
        interrupted={interrupted}
        onCompact={() => void controller.compact().catch(warn)}
        onAutoCompaction={(enabled) => void controller.setAutoCompaction(enabled).catch(warn)}
        onLoadTranscript={(id) => void controller.loadSubagentTranscript(id)}
      />
      {children}
    </div>
  );
}
