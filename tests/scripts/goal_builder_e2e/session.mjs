// @ts-check
// One agent session for the end-to-end tests: the chat stand-in hosting the staged goal extension
// from a script, its frames fed to the headless relay, the relay's calls going to velmo-dispatch.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { startDispatch } from "../support/dispatch.mjs";
import { dataFolder, stagedModule, tempDir } from "../support/folders.mjs";
import { GOAL_STATE_NOTICE } from "../support/generated.mjs";
import { createRelay } from "../support/relay.mjs";

const STAND_IN = fileURLToPath(new URL("../../e2e_session/chat-agent.mjs", import.meta.url));
const EXTENSION = fileURLToPath(stagedModule("extensions", "ruvo-studio-goal-extension.mjs"));

// A validator's own `node --test` would report to this runner instead of exiting with its result.
delete process.env.NODE_TEST_CONTEXT;

/** Base64 of a text, as the front end encodes option values. @param {string} text */
export const b64 = (text) => Buffer.from(text, "utf8").toString("base64");

/**
 * A stand-in agent process in `repo` playing `script`; `resume` continues a session file.
 * @param {{ repo: string, script: object, agentDir: string, resume?: string }} options
 */
function startStandIn({ repo, script, agentDir, resume }) {
  const scriptFile = path.join(agentDir, "script.json");
  writeFileSync(scriptFile, JSON.stringify(script));
  const args = ["--mode", "rpc-ui", "--cwd", repo, "--extension", EXTENSION];
  if (resume) args.push("--resume", resume);
  const child = spawn(process.execPath, [STAND_IN, ...args], {
    cwd: repo,
    env: { ...process.env, CHAT_AGENT_DIR: agentDir, CHAT_AGENT_SCRIPT: scriptFile },
    stdio: ["pipe", "pipe", "inherit"],
  });
  /** @type {any[]} */
  const frames = [];
  /** @type {((frame: any) => void)[]} */
  const listeners = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    const frame = JSON.parse(line);
    frames.push(frame);
    for (const listener of listeners) listener(frame);
  });
  const exited = new Promise((resolve) => child.on("close", resolve));
  return { child, frames, listeners, exited };
}

/**
 * A session: the stand-in, the relay and velmo-dispatch with its own data folder.
 * @param {{ repo: string, binary: string, script: object,
 *   deliver?: (round: { goalId: string, requestedAt: number }, result: object) => boolean }} options
 */
export function openSession({ repo, binary, script, deliver }) {
  const data = dataFolder();
  const dispatch = startDispatch(data);
  const agentDir = tempDir("velmo-agent-sessions-");
  /** @type {ReturnType<typeof startStandIn>} */
  let agent;
  let nextId = 1;
  /** @param {Record<string, unknown>} frame */
  const sendToAgent = (frame) =>
    agent.child.stdin.write(`${JSON.stringify({ id: `f${nextId++}`, ...frame })}\n`);
  // The test's own clock for the relay's waits: the receipt is polled again at once.
  const relay = createRelay({
    dispatch,
    binary,
    projectFolder: repo,
    sendToAgent,
    wait: async () => {},
    deliver,
  });
  /** @param {object} options */
  const attach = (options) => {
    agent = startStandIn({ repo, script, agentDir, ...options });
    agent.listeners.push((frame) => relay.frame(frame));
    return agent;
  };
  attach({});
  const session = {
    relay,
    dispatch,
    /** The Builder's host folder of this session's velmo-dispatch. */
    hostFolder: path.join(data.XDG_DATA_HOME, "app.velmo.desktop", "parallel-host"),
    get agent() {
      return agent;
    },
    /** Sends a prompt frame. @param {string} message */
    prompt(message) {
      sendToAgent({ type: "prompt", message });
    },
    /** The parsed state notices so far. */
    states() {
      return agent.frames
        .filter(
          (f) =>
            f.type === "extension_ui_request" && String(f.message).startsWith(GOAL_STATE_NOTICE),
        )
        .map((f) => JSON.parse(f.message.slice(GOAL_STATE_NOTICE.length)));
    },
    /** The notices that are not state notices, as [level, text]. */
    notices() {
      return agent.frames
        .filter(
          (f) =>
            f.type === "extension_ui_request" && !String(f.message).startsWith(GOAL_STATE_NOTICE),
        )
        .map((f) => [f.notifyType, f.message]);
    },
    /**
     * Resolves with the first state notice that `predicate` accepts (already seen or coming).
     * @param {(state: any) => boolean} predicate
     */
    stateWhere(predicate) {
      const seen = session.states().find(predicate);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        agent.listeners.push((frame) => {
          if (
            frame.type !== "extension_ui_request" ||
            !String(frame.message).startsWith(GOAL_STATE_NOTICE)
          )
            return;
          const state = JSON.parse(frame.message.slice(GOAL_STATE_NOTICE.length));
          if (predicate(state)) resolve(state);
        });
        agent.exited.then(() => reject(new Error("the agent exited first")));
      });
    },
    /**
     * Resolves with the first frame that `predicate` accepts (already seen or coming).
     * @param {(frame: any) => boolean} predicate
     */
    frameWhere(predicate) {
      const seen = agent.frames.find(predicate);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        agent.listeners.push((frame) => {
          if (predicate(frame)) resolve(frame);
        });
        agent.exited.then(() => reject(new Error("the agent exited first")));
      });
    },
    /** The session file's lines, parsed. */
    sessionLines() {
      const file = readdirSync(agentDir).find((name) => name.endsWith(".jsonl"));
      if (!file) return [];
      return readFileSync(path.join(agentDir, file), "utf8")
        .split("\n")
        .filter((line) => line !== "")
        .map((line) => JSON.parse(line));
    },
    /** The user messages the session holds. */
    userMessages() {
      return session
        .sessionLines()
        .filter((line) => line.type === "message" && line.message.role === "user")
        .map((line) => String(line.message.content));
    },
    /** Kills the agent process (its runtime is gone) and starts it again on its session file. */
    async restart() {
      const file = readdirSync(agentDir).find((name) => name.endsWith(".jsonl"));
      agent.child.kill("SIGKILL");
      await agent.exited;
      return attach({ resume: path.join(agentDir, String(file)) });
    },
    async close() {
      await relay.settle();
      agent.child.stdin.end();
      agent.child.kill();
      await agent.exited;
      await dispatch.end();
    },
  };
  return session;
}
