// The agent session as the page shows it: the keys the session controller
// keeps and the screens read. Types and constants only, below both.
import type { GoalState } from "../goal/state";
import type { AgentMessage } from "../messages/types";
import type { AgentBinaryStatus } from "../rpc/runtime";
import type { Subagent } from "./subagents";

export type SessionStatus = "desconectado" | "iniciando" | "pronto" | "executando" | "erro";

export type StepState = "running" | "done" | "error" | "cancelled" | "settled";

export interface ActivityStep {
  id: string;
  toolName: string;
  state: StepState;
  summary: string;
  startedAt: number;
  endedAt?: number;
  note?: string;
  detail?: string;
}

export interface AgentModel {
  provider?: string;
  id?: string;
  name?: string;
  [key: string]: unknown;
}

/** The agent's session state as `get_state` returns it; unknown members ride along. */
export interface AgentSessionState {
  sessionId?: string;
  sessionFile?: string;
  sessionName?: string;
  isStreaming?: boolean;
  isCompacting?: boolean;
  thinkingLevel?: string;
  model?: AgentModel;
  autoCompactionEnabled?: boolean;
  contextUsage?: { percent?: number; tokens?: number };
  [key: string]: unknown;
}

/** An agent interaction request as the agent sent it. */
export interface UiRequest {
  id: string;
  method: string;
  title?: string;
  message?: string;
  options?: unknown[];
  optionDetails?: unknown[];
  placeholder?: string;
  value?: string;
  defaultValue?: string;
  timeout?: number;
  [key: string]: unknown;
}

export interface SubagentTranscript {
  messages: AgentMessage[];
  nextByte: number;
  loaded: boolean;
  loading: boolean;
  error: string | null;
}

export interface SessionState {
  status: SessionStatus;
  statusDetail: string;
  probe: AgentBinaryStatus;
  cwd: string;
  binary: string;
  messages: AgentMessage[];
  activity: ActivityStep[];
  session: AgentSessionState | null;
  /** Ordered, at most 30; finished entries outlive readings that no longer list them. */
  subagents: Subagent[];
  subagentsLoading: boolean;
  subagentsError: string | null;
  subagentsLive: boolean;
  subagentTranscripts: Record<string, SubagentTranscript>;
  uiRequest: UiRequest | null;
  /** The goal state last published by the active runtime; null when no goal. */
  goalState: GoalState | null;
  stderr: string[];
  commandOutput: string;
  mcpCommandOutput: string;
  isBooting: boolean;
}

export const MAX_ACTIVITY = 30;
export const MAX_STDERR = 40;
export const MAX_COMMAND_OUTPUT = 12_000;

export const isConnected = (status: SessionStatus): boolean =>
  status === "pronto" || status === "executando";
