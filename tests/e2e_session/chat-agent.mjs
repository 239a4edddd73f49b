// @ts-check
// A conversational stand-in for the agent executable, for end-to-end tests of the session
// view: `--version`, and `--mode rpc-ui` with `--cwd`, `--resume FILE` and `--fork FILE`. It keeps its
// session as JSON lines under CHAT_AGENT_DIR, answers the reads the session view makes, and
// streams "Eco: <prompt>" for every prompt. CHAT_AGENT_MODELS models are offered (or, with
// CHAT_AGENT_MODELS_REFUSED=1, refused as too large for the transport); `set_model` and
// `set_thinking_level` are kept for the run; CHAT_AGENT_LOG receives every frame read, after a line
// `{"type":"started","pid"}` for each start, so a test can tell one agent process from the next.
// CHAT_AGENT_VERSION_DELAY_MS delays the `--version` answer. CHAT_AGENT_HISTORY=N starts a new
// session with N short markdown messages, CHAT_AGENT_HISTORY_FILE (a JSON array of messages) with
// those messages; CHAT_AGENT_LONG_REPLY=N answers every prompt with an
// N-character markdown reply streamed CHAT_AGENT_DELTA characters (default 40) at a time, one
// update every CHAT_AGENT_DELTA_MS (default 8). CHAT_AGENT_USAGE (JSON) is the usage the echo
// reply reports, with the current model. CHAT_AGENT_EFFORTS ("low,high") gives every model those
// thinking efforts. CHAT_AGENT_INJECT: see below.
//
// With CHAT_AGENT_SCRIPT naming a JSON script, it is the agent that hosts the real extension that
// session start passes as `--extension <path>` (loaded through tests/scripts/support/fakeZu.mjs):
// a prompt beginning with "/<command>" runs that command, and any other user message (from the
// window or from the extension) runs the script's next model turn. The script:
//   { "turns": [[step, ...], ...], "refuse": { "<tool>": "reason" } }
// where a step is {"tool": name, "args": {...}} (a tool call), {"reply": text}, {"error": text}
// (the turn's last message carries that error), {"notify": text, "level"?} (a notice sent as the
// extension would) or {"waitFor": path, "ifPrompt"?: text} (the turn holds until the file exists;
// with `ifPrompt`, only a run of a user message containing that text holds). A turn ends with
// "session_stop"; another turn follows on {continue: true}.
// Notices become "extension_ui_request" frames with method "notify"; "exec" tools are approved
// unless `refuse` names them; custom entries are kept in the session file, so a resumed session
// replays them and the extension hears "session_start" again.
import {
  appendFileSync,
  closeSync,
  existsSync,
  fstatSync,
  mkdirSync,
  openSync,
  readFileSync,
  readSync,
  watch,
  writeFileSync,
} from "node:fs";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";

import { longReply } from "./long-reply.mjs";

const args = process.argv.slice(2);
if (args.includes("--version")) {
  // CHAT_AGENT_VERSION_DELAY_MS: a slow start, as of an agent that loads a large state first.
  const delay = Number(process.env.CHAT_AGENT_VERSION_DELAY_MS || 0);
  if (delay > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, delay);
  process.stdout.write("ruvo/0.0.1-chat\n");
  process.exit(0);
}
/** @param {string} name */
const arg = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};

const dir = process.env.CHAT_AGENT_DIR || join(process.cwd(), ".chat-agent");
mkdirSync(dir, { recursive: true });
let file = arg("--resume");
/** @type {string | undefined} */
let sessionId;
/** @type {unknown[]} */
const messages = [];
/** @type {Record<string, unknown>[]} the session's custom entries, for the hosted extension */
const customEntries = [];
/** @type {string | undefined} */
let sessionCwd;
/** @param {string} path */
const readMessages = (path) => {
  for (const line of readFileSync(path, "utf8").split("\n")) {
    if (!line.trim()) continue;
    const entry = JSON.parse(line);
    if (entry.type === "session") {
      sessionId = entry.id;
      sessionCwd ??= entry.cwd;
    }
    if (entry.type === "message") messages.push(entry.message);
    if (entry.type === "custom") customEntries.push(entry);
  }
};
if (file && existsSync(file)) {
  readMessages(file);
} else {
  // A fork starts a session file of its own holding the source's messages.
  const forkOf = arg("--fork");
  if (forkOf && existsSync(forkOf)) readMessages(forkOf);
  sessionId = randomUUID();
  file = join(dir, `${sessionId}.jsonl`);
  const seeded = process.env.CHAT_AGENT_HISTORY_FILE;
  if (seeded) messages.push(...JSON.parse(readFileSync(seeded, "utf8")));
  const history = Number(process.env.CHAT_AGENT_HISTORY || 0);
  for (let i = 0; i < history; i++) {
    messages.push({
      role: i % 2 ? "assistant" : "user",
      content:
        i % 2
          ? [
              {
                type: "text",
                text: `Resposta ${i} com **negrito**, \`src/a${i}.ts\` e texto.`,
              },
            ]
          : `Pergunta ${i}`,
      timestamp: 1760000000000 + i * 1000,
    });
  }
  sessionCwd = arg("--cwd") || process.cwd();
  /** @type {Record<string, unknown>[]} */
  const lines = [{ type: "session", id: sessionId, cwd: sessionCwd, timestamp: Date.now() }];
  for (const message of messages) lines.push({ type: "message", message });
  for (const entry of customEntries) lines.push(entry);
  writeFileSync(file, lines.map((l) => JSON.stringify(l)).join("\n") + "\n");
}

/** @param {Record<string, unknown>} frame */
const send = (frame) => process.stdout.write(JSON.stringify(frame) + "\n");
/**
 * @param {{ id?: unknown, type?: unknown }} frame
 * @param {unknown} data
 */
const respond = (frame, data) =>
  send({
    type: "response",
    id: frame.id,
    command: frame.type,
    success: true,
    data,
  });
/** @param {unknown} message */
const keep = (message) => {
  messages.push(message);
  appendFileSync(file, JSON.stringify({ type: "message", message }) + "\n");
};

// A run that uses three tools, one after the other, then streams its answer slowly: the
// session view's run activity is watched during it.
const STEPS_PROMPT = "três passos";
const STEP_MS = Number(process.env.CHAT_AGENT_STEP_MS || 700);
/** @param {number} ms */
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function runWithSteps() {
  const tools = [
    ["read", { path: "src/soma.js" }, "export const soma = (a, b) => a + b;"],
    ["grep", { pattern: "soma" }, "src/soma.js:1"],
    ["bash", { command: "npm test" }, "1 teste passou"],
  ];
  for (const [i, [toolName, toolArgs, output]] of tools.entries()) {
    const toolCallId = `passo-${i + 1}`;
    const call = {
      type: "toolCall",
      id: toolCallId,
      name: toolName,
      arguments: toolArgs,
    };
    keep({ role: "assistant", content: [call], timestamp: Date.now() });
    send({
      type: "tool_execution_start",
      toolCallId,
      toolName,
      args: toolArgs,
    });
    await pause(STEP_MS);
    keep({
      role: "toolResult",
      toolCallId,
      toolName,
      content: [{ type: "text", text: output }],
      timestamp: Date.now(),
    });
    send({
      type: "tool_execution_end",
      toolCallId,
      toolName,
      result: { content: [{ type: "text", text: output }] },
      isError: false,
    });
  }
  const words = "A soma está correta e o teste passou sem erros depois das três etapas".split(" ");
  send({ type: "message_start", message: { role: "assistant", content: [] } });
  let so = "";
  for (const word of words) {
    so = so ? `${so} ${word}` : word;
    send({
      type: "message_update",
      message: { role: "assistant", content: [{ type: "text", text: so }] },
    });
    await pause(STEP_MS / 2);
  }
  const final = {
    role: "assistant",
    content: [{ type: "text", text: so }],
    timestamp: Date.now(),
  };
  keep(final);
  send({ type: "message_end", message: final });
  send({ type: "turn_end", message: final });
  send({ type: "agent_end" });
}

/** @param {number} chars */
async function streamLongReply(chars) {
  const text = longReply(chars);
  const step = Number(process.env.CHAT_AGENT_DELTA || 40);
  const every = Number(process.env.CHAT_AGENT_DELTA_MS || 8);
  send({ type: "message_start", message: { role: "assistant", content: [] } });
  for (let at = step; at < text.length + step; at += step) {
    const delta = text.slice(at - step, at);
    send({
      type: "message_update",
      message: {
        role: "assistant",
        content: [{ type: "text", text: text.slice(0, at) }],
      },
      assistantMessageEvent: { type: "text_delta", contentIndex: 0, delta },
    });
    await pause(every);
  }
  const final = {
    role: "assistant",
    content: [{ type: "text", text }],
    timestamp: Date.now(),
  };
  keep(final);
  send({ type: "message_end", message: final });
  send({ type: "turn_end", message: final });
  send({ type: "agent_end" });
}

const MODELS = Array.from({ length: Number(process.env.CHAT_AGENT_MODELS || 0) }, (_, i) => ({
  provider: ["anthropic", "openai", "google-gemini", "xai_oauth"][i % 4],
  id: `modelo-${String(i).padStart(4, "0")}`,
  name: `Modelo ${String(i).padStart(4, "0")}`,
  contextWindow: 128000,
  cost:
    i % 50 === 0 ? { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 } : { input: 1, output: 2 },
  ...(process.env.CHAT_AGENT_EFFORTS
    ? { thinking: process.env.CHAT_AGENT_EFFORTS.split(",") }
    : {}),
}));
/** @type {{ provider: string, id: string } | null} */
let model = MODELS[1] ?? null;
let thinkingLevel = "auto";
// Whether a run of the hosted extension's script is going on, as `get_state` reports it.
let streaming = false;

if (process.env.CHAT_AGENT_LOG)
  appendFileSync(
    process.env.CHAT_AGENT_LOG,
    JSON.stringify({ type: "started", pid: process.pid }) + "\n",
  );
// ---- the hosted extension (CHAT_AGENT_SCRIPT) ----

const SCRIPT = process.env.CHAT_AGENT_SCRIPT;
/** @type {import("../scripts/support/fakeZu.mjs").FakeAgent | null} */
let hosted = null;
/** @type {{ turns?: Record<string, any>[][], refuse?: Record<string, string> }} */
let script = {};
// The script's turns already played, kept beside the session file so a resumed session goes on.
const turnsFile = `${file}.turns`;
/** @type {string[]} user messages the extension queued, waiting for their turns */
const queued = [];
// Frames and queued messages are handled one at a time, in arrival order.
/** @type {Promise<unknown>} */
let work = Promise.resolve();
/** @param {() => Promise<unknown>} job */
const enqueue = (job) => {
  work = work
    .then(job)
    .catch((error) => process.stderr.write(`chat-agent: ${error?.stack ?? error}\n`));
};

if (SCRIPT) {
  script = JSON.parse(readFileSync(SCRIPT, "utf8"));
  const extension = arg("--extension");
  if (!extension) throw new Error("CHAT_AGENT_SCRIPT needs --extension <path>");
  const { FakeAgent } = await import("../scripts/support/fakeZu.mjs");
  hosted = new FakeAgent({
    cwd: String(sessionCwd),
    entries: [
      { type: "session", cwd: sessionCwd },
      .../** @type {{ type: string }[]} */ (customEntries),
    ],
    moduleUrl: pathToFileURL(extension).href,
    listeners: {
      notice: ({ text, level }) =>
        send({
          type: "extension_ui_request",
          id: randomUUID(),
          method: "notify",
          message: text,
          notifyType: level,
        }),
      entry: (entry) => appendFileSync(/** @type {string} */ (file), JSON.stringify(entry) + "\n"),
      userMessage: (text) => {
        queued.push(text);
        enqueue(drainQueued);
      },
    },
    approve: (tool) => script.refuse?.[tool] ?? true,
  });
  await hosted.load();
}

/** The index of the script's next turn, counted as played. */
function nextTurnIndex() {
  const played = existsSync(turnsFile) ? Number(readFileSync(turnsFile, "utf8")) || 0 : 0;
  writeFileSync(turnsFile, String(played + 1));
  return played;
}

/** @param {string} text */
function streamReply(text) {
  send({ type: "message_start", message: { role: "assistant", content: [] } });
  send({
    type: "message_update",
    message: { role: "assistant", content: [{ type: "text", text }] },
  });
  const final = {
    role: "assistant",
    content: [{ type: "text", text }],
    timestamp: Date.now(),
  };
  keep(final);
  send({ type: "message_end", message: final });
  return final;
}

/**
 * One user message answered by the script's turns: each turn's steps, then "session_stop"; the
 * next turn follows while the extension asks to continue and the script has turns left.
 * @param {string} text
 */
async function modelRun(text) {
  const agent = /** @type {import("../scripts/support/fakeZu.mjs").FakeAgent} */ (hosted);
  keep({ role: "user", content: text, timestamp: Date.now() });
  streaming = true;
  send({ type: "agent_start" });
  for (;;) {
    send({ type: "turn_start" });
    const turns = script.turns ?? [];
    const index = nextTurnIndex();
    const steps = turns[index] ?? [{ reply: "Nada mais a fazer neste roteiro." }];
    /** @type {string | undefined} */
    let errorMessage;
    let final = null;
    for (const [at, step] of steps.entries()) {
      if (typeof step.tool === "string") {
        const toolCallId = `roteiro-${index}-${at}`;
        keep({
          role: "assistant",
          content: [
            {
              type: "toolCall",
              id: toolCallId,
              name: step.tool,
              arguments: step.args,
            },
          ],
          timestamp: Date.now(),
        });
        send({
          type: "tool_execution_start",
          toolCallId,
          toolName: step.tool,
          args: step.args,
        });
        const result = await agent.callTool(step.tool, step.args ?? {});
        keep({
          role: "toolResult",
          toolCallId,
          toolName: step.tool,
          ...result,
          timestamp: Date.now(),
        });
        send({
          type: "tool_execution_end",
          toolCallId,
          toolName: step.tool,
          result,
          isError: result.isError === true,
        });
      } else if (typeof step.waitFor === "string") {
        if (typeof step.ifPrompt !== "string" || text.includes(step.ifPrompt))
          while (!existsSync(step.waitFor)) await pause(50);
      } else if (typeof step.notify === "string") {
        agent.ctx().ui.notify(step.notify, step.level ?? "info");
      } else if (typeof step.error === "string") {
        errorMessage = step.error;
      } else if (typeof step.reply === "string") {
        final = streamReply(step.reply);
      }
    }
    final ??= streamReply("Feito.");
    send({ type: "turn_end", message: final });
    agent.pendingMessages = queued.length;
    const more = await agent.endTurn({ errorMessage });
    if (more === null || index + 1 >= turns.length) break;
  }
  streaming = false;
  send({ type: "agent_end" });
}

// The user messages the extension queued, each answered in turn.
async function drainQueued() {
  while (queued.length > 0) await modelRun(/** @type {string} */ (queued.shift()));
}

/** @param {{ id?: unknown, message?: unknown }} frame */
function hostedPrompt(frame) {
  respond(frame, null);
  const text = String(frame.message ?? "");
  const agent = /** @type {import("../scripts/support/fakeZu.mjs").FakeAgent} */ (hosted);
  const command = /^\/(\S+)/.exec(text);
  if (command && agent.commands.has(command[1]))
    return enqueue(async () => {
      await agent.runCommand(text);
      await drainQueued();
    });
  return enqueue(async () => {
    await modelRun(text);
    await drainQueued();
  });
}

send({ type: "ready", supportedProtocolVersions: [1] });
// CHAT_AGENT_INJECT names a file whose appended JSON lines go to the window as frames, as they
// come: notices played without a prompt (a bench's way to time them alone).
const INJECT = process.env.CHAT_AGENT_INJECT;
if (INJECT) {
  writeFileSync(INJECT, "", { flag: "a" });
  let offset = 0;
  let partial = "";
  const drain = () => {
    const fd = openSync(INJECT, "r");
    try {
      const size = fstatSync(fd).size;
      if (size <= offset) return;
      const bytes = Buffer.alloc(size - offset);
      offset += readSync(fd, bytes, 0, bytes.length, offset);
      const lines = (partial + bytes.toString("utf8")).split("\n");
      partial = lines.pop() ?? "";
      for (const line of lines) if (line.trim() !== "") process.stdout.write(line + "\n");
    } finally {
      closeSync(fd);
    }
  };
  watch(INJECT, drain);
}
if (hosted) {
  const agent = hosted;
  enqueue(async () => {
    await agent.emit("session_start", {});
    await drainQueued();
  });
}

createInterface({ input: process.stdin }).on("line", (line) => {
  let frame;
  try {
    frame = JSON.parse(line);
  } catch {
    return;
  }
  if (process.env.CHAT_AGENT_LOG)
    appendFileSync(process.env.CHAT_AGENT_LOG, JSON.stringify(frame) + "\n");
  switch (frame.type) {
    case "get_state":
      return respond(frame, {
        sessionId,
        sessionFile: file,
        isStreaming: streaming,
        thinkingLevel,
        ...(model ? { model } : {}),
      });
    case "get_available_models":
      if (process.env.CHAT_AGENT_MODELS_REFUSED === "1") {
        return send({
          type: "response",
          id: frame.id,
          command: frame.type,
          success: false,
          error: "response exceeded the transport limit",
        });
      }
      return respond(frame, { models: MODELS });
    case "set_model":
      model = MODELS.find((m) => m.provider === frame.provider && m.id === frame.modelId) ?? {
        provider: frame.provider,
        id: frame.modelId,
      };
      return respond(frame, model);
    case "set_thinking_level":
      thinkingLevel = frame.level;
      return respond(frame, { thinkingLevel });
    case "get_messages":
      return respond(frame, { messages });
    case "get_branch_messages":
      return respond(frame, { messages: [] });
    case "get_subagents":
      // CHAT_AGENT_SUBAGENTS_HOLD names a file: the list is answered only once it exists, with
      // its JSON as the answer, so a test sees what the window shows before the answer.
      if (process.env.CHAT_AGENT_SUBAGENTS_HOLD) {
        const hold = process.env.CHAT_AGENT_SUBAGENTS_HOLD;
        const answer = () => respond(frame, JSON.parse(readFileSync(hold, "utf8")));
        if (existsSync(hold)) return answer();
        const timer = setInterval(() => {
          if (!existsSync(hold)) return;
          clearInterval(timer);
          answer();
        }, 50);
        return undefined;
      }
      return respond(frame, { subagents: [] });
    case "set_subagent_subscription":
      return respond(frame, { level: "progress" });
    case "prompt": {
      if (hosted) return hostedPrompt(frame);
      respond(frame, null);
      // As the agent does, the kept message carries the prompt's images beside its text.
      const images = Array.isArray(frame.images) ? frame.images : [];
      keep({
        role: "user",
        content: images.length ? [{ type: "text", text: frame.message }, ...images] : frame.message,
      });
      send({ type: "agent_start" });
      send({ type: "turn_start" });
      if (frame.message === STEPS_PROMPT) return void runWithSteps();
      if (Number(process.env.CHAT_AGENT_LONG_REPLY || 0) > 0)
        return void streamLongReply(Number(process.env.CHAT_AGENT_LONG_REPLY));
      const answer = `Eco: ${frame.message}`;
      send({
        type: "message_start",
        message: { role: "assistant", content: [] },
      });
      let so = "";
      for (const word of answer.split(" ")) {
        so = so ? `${so} ${word}` : word;
        send({
          type: "message_update",
          message: { role: "assistant", content: [{ type: "text", text: so }] },
        });
      }
      const usage = process.env.CHAT_AGENT_USAGE;
      const final = {
        role: "assistant",
        content: [{ type: "text", text: answer }],
        ...(usage ? { usage: JSON.parse(usage), ...(model ? { model } : {}) } : {}),
      };
      keep(final);
      send({ type: "message_end", message: final });
      send({ type: "turn_end", message: final });
      send({ type: "agent_end" });
      return undefined;
    }
    default:
      if (typeof frame.id === "string")
        send({
          type: "response",
          id: frame.id,
          command: frame.type,
          success: false,
          error: `unknown command: ${frame.type}`,
        });
      return undefined;
  }
});
