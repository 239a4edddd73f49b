// A scripted back end for the session controller: it answers the runtime
// commands, records every frame written, and lets a test play the agent.
import type { RuntimeEventHandlers } from "../../src/host/bridge";
import type { Frame } from "../../src/rpc";
import {
  SessionController,
  SessionOpener,
  type ControllerDeps,
  type OpenerDeps,
  type SessionState,
} from "../../src/session";
import type { Store } from "../../src/ui/store";
import { onTestFinished } from "vitest";

export interface Written {
  frame: Frame;
  runtimeGeneration: number;
}

/** How the fake agent answers a frame that waits; `undefined` leaves it unanswered. */
export type Answer = { success: boolean; data?: unknown; error?: string } | undefined;

export function harness(options: Partial<ControllerDeps> = {}) {
  const writes: Written[] = [];
  const calls: { command: string; args: Record<string, unknown> | undefined }[] = [];
  let handlers: RuntimeEventHandlers | null = null;
  let nextGeneration = 1;
  let uuid = 0;
  const answers = new Map<string, (frame: Frame, generation: number) => Answer>();
  let startHook: ((generation: number) => Promise<void>) | null = null;
  /** Answers for other back-end commands; a thrown error is the back end's failure. */
  const commands = new Map<string, (args: Record<string, unknown> | undefined) => unknown>();

  const state = { sessionFile: "/s/a.jsonl", sessionId: "agent-1", isStreaming: false };
  answers.set("get_state", () => ({ success: true, data: { ...state } }));
  answers.set("get_messages", () => ({ success: true, data: { messages: [] } }));
  answers.set("get_messages_page", () => ({
    success: true,
    data: { messages: [], totalMessages: 0 },
  }));
  answers.set("get_branch_messages", () => ({ success: true, data: { messages: [] } }));
  answers.set("prompt", () => ({ success: true }));
  answers.set("set_subagent_subscription", () => ({ success: true, data: { level: "progress" } }));
  answers.set("get_subagents", () => ({ success: true, data: { subagents: [] } }));
  answers.set("negotiate_protocol", () => ({ success: true, data: { protocolVersion: 2 } }));

  const emitFrame = (generation: number, frame: Record<string, unknown>) =>
    handlers!.frame({ ...frame, runtimeGeneration: generation });
  const emitStatus = (generation: number, status: string, message?: string) =>
    handlers!.status({ status, runtimeGeneration: generation, ...(message ? { message } : {}) });

  const invoke = async (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args });
    switch (command) {
      case "probe_ruvo":
        if (commands.has(command)) return commands.get(command)!(args);
        return {
          available: true,
          binary: "/bin/ruvo",
          version: "ruvo/1.2.3",
          currentDir: "/home/u",
          error: null,
        };
      case "start_ruvo_session": {
        const generation = nextGeneration++;
        if (startHook) await startHook(generation);
        return generation;
      }
      case "write_ruvo_frame": {
        const w = args as unknown as Written;
        writes.push(w);
        const id = w.frame.id;
        const answer = answers.get(w.frame.type)?.(w.frame, w.runtimeGeneration);
        if (typeof id === "string" && answer) {
          queueMicrotask(() =>
            emitFrame(w.runtimeGeneration, {
              type: "response",
              id,
              command: w.frame.type,
              ...answer,
            }),
          );
        }
        return null;
      }
      default: {
        const handler = commands.get(command);
        return handler ? handler(args) : null;
      }
    }
  };

  const controller = new SessionController({
    invoke,
    subscribe: async (h) => {
      handlers = h;
      return () => {
        handlers = null;
      };
    },
    randomUUID: () => `uuid-${++uuid}-0000`,
    now: () => 1_000,
    ...options,
  });
  // Its timers and waits end with the test; a view mounted on it is unmounted first.
  onTestFinished(() => controller.dispose());

  return {
    controller,
    /** The controller's own state, for tests that arrange it directly. */
    state: controller.state as Store<SessionState>,
    writes,
    calls,
    answers,
    backend: commands,
    agentState: state,
    emitFrame,
    emitStatus,
    emitStderr: (generation: number, line: string) =>
      handlers!.stderr({ line, runtimeGeneration: generation }),
    /** Runs before `start_ruvo_session` answers with `generation`. */
    onStart(hook: ((generation: number) => Promise<void>) | null) {
      startHook = hook;
    },
    /** An opener over this controller, disposed when the test ends (before the controller). */
    opener(deps: Partial<OpenerDeps> = {}) {
      const opener = new SessionOpener(controller, { invoke, ...deps });
      onTestFinished(() => opener.dispose());
      return opener;
    },
    written: (type: string) => writes.filter((w) => w.frame.type === type),
    commands: (name: string) => calls.filter((c) => c.command === name),
  };
}

/** Lets queued promise callbacks run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}

/** Connects and plays the agent's ready frame; resolves with the generation once the session reads "pronto". */
export async function connectReady(
  h: ReturnType<typeof harness>,
  sessionId: string | null = null,
): Promise<number> {
  const generation = await h.controller.connect({ cwd: "/p", sessionId, initialMessages: [] });
  h.emitStatus(generation, "ready");
  h.emitFrame(generation, { type: "ready" });
  await h.controller.hydrateCurrentSession();
  return generation;
}
