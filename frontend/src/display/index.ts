// The conversation display: the list, the run's activity, subagents and the
// context card, with the pure rules they draw from.
export {
  ConversationDisplay,
  type AgentMissing,
  type ConversationDisplayProps,
} from "./ConversationDisplay";
export { RunActivity, SubagentsCard, ContextCard, DiagnosticsCard } from "./Cards";
export { SessionCards, type SessionCardsProps } from "./SessionCards";
export * from "./links";
export * from "./interrupted";
export { FileChangeWatch } from "./fileChanges";
export * from "./view";
export * from "./activity";
export * from "./subagents";
export * as displayTexts from "./texts";
