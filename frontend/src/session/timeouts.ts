// How long each kind of agent request may wait for its answer.
export const TIMEOUTS = {
  prompt: 30_000,
  abort: 5_000,
  read: 30_000,
  subagents: 15_000,
  subagentMessages: 30_000,
  subscription: 15_000,
  setting: 30_000,
  compact: 120_000,
  negotiate: 5_000,
} as const;
