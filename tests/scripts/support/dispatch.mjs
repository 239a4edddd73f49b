// @ts-check
// velmo-dispatch (tests/velmo_dispatch) started from Node: the application's states and command
// table without a window. Requests go out as lines {id, cmd, args}; answers and events come back
// as lines. The program comes from VELMO_DISPATCH.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

function dispatchProgram() {
  const program = process.env.VELMO_DISPATCH;
  if (!program) throw new Error("VELMO_DISPATCH is not set: run the script tests through ctest");
  return program;
}

// Starts one velmo-dispatch with `env` added to this process's environment (HOME and
// XDG_DATA_HOME name its data folders). Answers:
//   call(cmd, args)   sends one request, resolves with its answer {id, ok, value | error}
//   send(text)        writes raw text (one or more lines) as it is
//   lines             every stdout line received so far, raw, in arrival order
//   events            the event lines, parsed
//   end()             closes stdin (the close path runs) and resolves with the exit status
//   kill(signal)      ends it by a signal, SIGKILL by default (no close path)
/** @param {Record<string, string>} [env] */
export function startDispatch(env = {}) {
  const child = spawn(dispatchProgram(), [], {
    env: { ...process.env, ...env },
    stdio: ["pipe", "pipe", "inherit"],
  });
  /** @type {Map<string, (message: any) => void>} */
  const waiting = new Map();
  /** @type {string[]} */
  const lines = [];
  /** @type {any[]} parsed event lines */
  const events = [];
  let nextId = 1;
  const exited = new Promise((resolve) => child.on("close", (status) => resolve(status)));
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    const message = JSON.parse(line);
    if ("event" in message) {
      events.push(message);
      return;
    }
    const pending = waiting.get(JSON.stringify(message.id));
    if (pending) {
      waiting.delete(JSON.stringify(message.id));
      pending(message);
    }
  });
  return {
    lines,
    events,
    /**
     * @param {string} cmd
     * @param {unknown} [args]
     * @returns {Promise<any>} the parsed answer
     */
    call(cmd, args = {}) {
      const id = nextId++;
      const answer = new Promise((resolve) => waiting.set(JSON.stringify(id), resolve));
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      return answer;
    },
    /** @param {string} text */
    send(text) {
      child.stdin.write(text);
    },
    async end() {
      child.stdin.end();
      return exited;
    },
    /** Kills the program with `signal` (no close path) and resolves once it has ended. */
    async kill(signal = /** @type {NodeJS.Signals} */ ("SIGKILL")) {
      child.kill(signal);
      return exited;
    },
  };
}
