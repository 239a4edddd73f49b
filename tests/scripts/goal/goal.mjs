// @ts-check
// What the goal extension's tests share: a mocked clock, an agent in a fresh project folder and the
// option encoding the front end uses.
import { FakeAgent } from "../support/fakeZu.mjs";
import { tempDir } from "../support/folders.mjs";

export const GOAL_ENTRY = "com.ruvo-roruvo.goal.v1";
export const NOW = Date.UTC(2026, 0, 15, 12, 0, 0);

// Set for the files of a `node --test` run; a validator's own `node --test` would inherit it and
// report to this runner instead of exiting with its result.
delete process.env.NODE_TEST_CONTEXT;

/**
 * Mocks Date for the test at NOW; answers a function that moves it on by seconds.
 * @param {import("node:test").TestContext} t
 */
export function useClock(t) {
  t.mock.timers.enable({ apis: ["Date"], now: NOW });
  return (/** @type {number} */ seconds) => t.mock.timers.tick(seconds * 1000);
}

/** Base64 of a text, as the front end encodes option values. @param {string} text */
export function b64(text) {
  return Buffer.from(text, "utf8").toString("base64");
}

/** An agent with the extension loaded in a session of `cwd` (a new folder by default). */
export function startAgent(cwd = tempDir("velmo-goal-")) {
  return FakeAgent.start({ cwd });
}

/** The number of goal entries the agent's branch holds. @param {FakeAgent} agent */
export function goalEntries(agent) {
  return agent.customData(GOAL_ENTRY).length;
}

/**
 * Starts a goal and clears what the start sent. @param {FakeAgent} agent
 * @param {string} [options] extra options of `start`
 */
export async function startGoal(agent, options = "") {
  await agent.runCommand(`/roruvo-goal start --objective64=${b64("Corrigir o login")} ${options}`);
  const state = agent.lastState();
  agent.clear();
  return state;
}
