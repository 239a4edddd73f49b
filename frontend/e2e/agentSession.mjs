// A catalogue with one project and one session behind the test server's fake host, and an
// agent that answers the controller's reads: enough for the page to connect by itself and
// read the session. Each test answers the frames it is about through `answer`.

import { clickLabelled, waitFor } from "../../tests/e2e/webdriver.mjs";

export const PROJECT = {
  id: "p1",
  name: "demo",
  folderPath: "/tmp/demo",
  folderAvailable: true,
  createdAt: 1,
  updatedAt: 1,
  lastOpenedAt: 1,
  sessions: [
    {
      id: "s1",
      projectId: "p1",
      title: "Nova sessão",
      createdAt: 1,
      updatedAt: 1,
      lastOpenedAt: 1,
    },
  ],
};

// A second project with one session, for switching projects.
export const OTHER_PROJECT = {
  ...PROJECT,
  id: "p2",
  name: "outro",
  folderPath: "/tmp/outro",
  lastOpenedAt: 0,
  sessions: [
    {
      ...PROJECT.sessions[0],
      id: "s2",
      projectId: "p2",
      title: "Sessão do outro",
      lastOpenedAt: 0,
    },
  ],
};

/** Opens the second project's session from the sidebar, whose recent sessions may start closed. */
export async function openOtherSession(wd) {
  const other = () => clickLabelled(wd, ".session-row__title", OTHER_PROJECT.sessions[0].title);
  if (await other()) return;
  await waitFor(
    () => clickLabelled(wd, ".section-head", "Sessões recentes2"),
    "the recent sessions",
  );
  await waitFor(other, "the other session");
}

/**
 * Plays the agent on `server`. `state` joins the `get_state` answer, `history` is what
 * `get_messages` answers (the same array, so tests may push to it), `subagents` what
 * `get_subagents` answers, `commands` further host commands with fixed answers.
 * `answer(frame, agent)` takes every other frame; it may answer through `agent.respond`, and
 * `agent.generation` is the runtime the frame was written to. Every runtime is generation 7
 * unless `generationOf(startRequest)` numbers them (one per project folder, say); `agent.on(g)`
 * plays runtime g.
 */
export function playSession(
  server,
  {
    state = {},
    history = [],
    subagents = [],
    commands = {},
    answer = () => {},
    generationOf = () => 7,
  } = {},
) {
  const on = (generation) => {
    const frame = (f) => server.emit("ruvo://frame", { ...f, runtimeGeneration: generation });
    const respond = (f, data) =>
      frame({ type: "response", id: f.id, command: f.type, success: true, data });
    return { generation, history, frame, respond, on };
  };
  const agent = on(7);
  const fixed = {
    probe_ruvo: {
      available: true,
      binary: "/usr/bin/ruvo",
      version: "ruvo/9.9.9",
      currentDir: "/tmp/demo",
      error: null,
    },
    sync_all_ruvo_sessions: {},
    list_catalog: { projects: [PROJECT], projectCount: 1, sessionCount: 1 },
    load_session_messages: [],
    mark_session_opened: null,
    save_session_messages: null,
    save_session_runtime: null,
    ...commands,
  };
  for (const [name, reply] of Object.entries(fixed)) server.handle(name, () => reply);
  server.handle("start_ruvo_session", ({ request }) => {
    const generation = generationOf(request);
    setTimeout(() => {
      server.emit("ruvo://status", {
        status: "ready",
        message: null,
        runtimeGeneration: generation,
      });
      on(generation).frame({ type: "ready" });
    }, 50);
    return generation;
  });
  server.handle("write_ruvo_frame", ({ frame: f, runtimeGeneration }) => {
    const runtime = on(runtimeGeneration ?? agent.generation);
    const { respond } = runtime;
    // The first runtime keeps the names the tests know; others get their own.
    const own = runtime.generation === agent.generation ? "" : `-${runtime.generation}`;
    setTimeout(() => {
      switch (f.type) {
        case "get_state":
          return respond(f, {
            sessionId: `agent-1${own}`,
            sessionFile: `/tmp/demo/a${own}.jsonl`,
            isStreaming: false,
            ...state,
          });
        case "get_messages":
          return respond(f, { messages: history });
        case "get_branch_messages":
          return respond(f, { messages: [] });
        case "get_subagents":
          return respond(f, { subagents });
        case "set_subagent_subscription":
          return respond(f, { level: "progress" });
        default:
          return answer(f, runtime);
      }
    }, 5);
    return null;
  });
  return agent;
}

/** Answers a prompt with "Eco: <first line>", streamed as the agent streams a reply. */
export function echoPrompt(f, { history, frame, respond }, { streamUpdate = true } = {}) {
  respond(f, null);
  const answer = `Eco: ${f.message.split("\n")[0]}`;
  history.push(
    { role: "user", content: f.message },
    { role: "assistant", content: [{ type: "text", text: answer }] },
  );
  frame({ type: "turn_start" });
  frame({
    type: "message_start",
    message: { role: "assistant", content: [{ type: "text", text: "Eco" }] },
  });
  if (streamUpdate)
    frame({
      type: "message_update",
      message: { role: "assistant", content: [{ type: "text", text: answer }] },
    });
  frame({
    type: "message_end",
    message: { role: "assistant", content: [{ type: "text", text: answer }] },
  });
  frame({ type: "turn_end" });
  frame({ type: "agent_end" });
}
