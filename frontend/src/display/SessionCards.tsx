// The cards beside the conversation, fed by the session controller's state:
// the run's activity (live, or rebuilt from the latest turn, or the stored
// interrupted run), the delegated subagents and the context card.
import { useMemo, useRef } from "preact/hooks";
import { isToolCallPart, messageText, type AgentMessage } from "../messages";
import { isConnected, type ActivityStep, type SessionState } from "../agent/state";
import { latestTurn, runSteps, turnSpan } from "./activity";
import { ContextCard, DiagnosticsCard, RunActivity, SubagentsCard } from "./Cards";

export interface SessionCardsProps {
  state: SessionState;
  /** The conversation as shown (normalised). */
  messages: readonly AgentMessage[];
  /** The stored interrupted run of the session, shown when nothing else is. */
  interrupted: ActivityStep | null;
  onCompact: () => void;
  onAutoCompaction: (enabled: boolean) => void;
  onLoadTranscript: (subagentId: string) => void;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function replied(turn: readonly AgentMessage[]): boolean {
  return turn.some(
    (m) =>
      m.role === "assistant" &&
      !(Array.isArray(m.content) && m.content.some(isToolCallPart)) &&
      messageText(m).trim() !== "",
  );
}

/** Page thread only. */
export function SessionCards(props: SessionCardsProps) {
  const { state: s, messages } = props;
  const running = s.status === "executando";
  // The last live steps, so steps rebuilt after a reading keep their live fields.
  const lastLive = useRef<readonly ActivityStep[]>([]);
  if (s.activity.length > 0) lastLive.current = s.activity;
  // A goal's run starts at the goal: what came before it is not its activity.
  const goalStartedAt = s.goalState?.startedAt ?? null;
  const rebuilt = useMemo(
    () => runSteps(s.activity, messages, running, goalStartedAt, lastLive.current),
    [s.activity, messages, running, goalStartedAt],
  );
  const steps =
    !running && rebuilt.length === 0 && props.interrupted ? [props.interrupted] : rebuilt;
  const turn = useMemo(() => latestTurn(messages, goalStartedAt), [messages, goalStartedAt]);
  const answered = useMemo(() => replied(turn), [turn]);
  const span = useMemo(() => turnSpan(turn), [turn]);

  const connected = isConnected(s.status);
  const usage = s.session?.contextUsage;
  return (
    <aside class="session-cards">
      {(running || steps.length > 0 || answered) && (
        <RunActivity steps={steps} running={running} replied={answered} turn={span} />
      )}
      {connected && (
        <SubagentsCard
          subagents={s.subagents}
          live={s.subagentsLive}
          error={s.subagentsError}
          transcripts={s.subagentTranscripts}
          onLoadTranscript={props.onLoadTranscript}
        />
      )}
      {s.session && (
        <ContextCard
          percent={num(usage?.percent)}
          tokens={num(usage?.tokens)}
          compacting={s.session.isCompacting === true}
          autoCompaction={s.session.autoCompactionEnabled === true}
          onCompact={props.onCompact}
          onAutoCompaction={props.onAutoCompaction}
        />
      )}
      <DiagnosticsCard lines={s.stderr} />
    </aside>
  );
}
