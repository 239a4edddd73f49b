// @ts-check
// An agent in memory that loads an extension through the agent's extension interface: the session
// branch (a "session" header, then the entries), custom entries, notices, queued user messages,
// turns ended by "session_stop", tool calls with their arguments checked by zod, native tool calls
// that an extension may block, slash commands, a restart over the stored entries and a fork.
import { z } from "zod";

import { stagedModule } from "./folders.mjs";
import { GOAL_STATE_NOTICE } from "./generated.mjs";

/**
 * @typedef {{ type: string, [key: string]: unknown }} Entry
 * @typedef {{ text: string, level: string }} Notice
 * @typedef {{ description?: string, handler: (args: string, ctx: Ctx) => unknown }} Command
 * @typedef {{ content: { type: string, text: string }[], isError?: boolean }} ToolAnswer
 * @typedef {{
 *   name: string,
 *   label?: string,
 *   description?: string,
 *   parameters: z.ZodType,
 *   approval?: string,
 *   formatApprovalDetails?: (params: unknown) => string,
 *   execute: (toolCallId: string, params: unknown, signal: AbortSignal, onUpdate: (update: unknown) => void, ctx: Ctx) => ToolAnswer | Promise<ToolAnswer>,
 * }} Tool
 * @typedef {(event: any, ctx: Ctx) => unknown} Handler
 * @typedef {{
 *   ui: { notify: (text: string, level: string) => void },
 *   sessionManager: { getBranch: () => Entry[] },
 *   hasPendingMessages: () => boolean,
 * }} Ctx
 * @typedef {{
 *   cwd: string,
 *   entries?: Entry[],
 *   moduleUrl?: string,
 *   listeners?: {
 *     notice?: (notice: Notice) => void,
 *     userMessage?: (text: string) => void,
 *     entry?: (entry: Entry) => void,
 *   },
 *   approve?: (tool: string, details: string) => true | string,
 * }} AgentOptions
 */

let instances = 0;

/** A fresh instance of the module at `url`, so its module-level state starts anew. @param {string} url */
async function importFresh(url) {
  instances += 1;
  return import(`${url}${url.includes("?") ? "&" : "?"}instance=${instances}`);
}

export class FakeAgent {
  /**
   * @param {AgentOptions} options
   *   `entries` continues a stored session (its header included); otherwise a new session in `cwd`.
   *   `moduleUrl` is the extension to load: the staged goal extension by default. `listeners` hear
   *   each notice, queued user message and appended entry as it happens (an agent built on this
   *   one relays or stores them). `approve` answers true to approve an "exec" call, or the refusal
   *   the model is given; without it every call is approved.
   */
  constructor({
    cwd,
    entries,
    moduleUrl = stagedModule("extensions", "ruvo-studio-goal-extension.mjs"),
    listeners = {},
    approve,
  }) {
    this.listeners = listeners;
    this.approve = approve;
    /** @type {Entry[]} the current branch, oldest first */
    this.entries = entries ?? [{ type: "session", cwd }];
    this.moduleUrl = moduleUrl;
    /** @type {Notice[]} every notice, in order */
    this.notices = [];
    /** @type {string[]} the user messages the extension queued, in order */
    this.userMessages = [];
    /** Messages waiting for the agent, as `ctx.hasPendingMessages()` reports them. */
    this.pendingMessages = 0;
    /** @type {Map<string, Command>} */
    this.commands = new Map();
    /** @type {Map<string, Tool>} */
    this.tools = new Map();
    /** @type {Map<string, Handler[]>} */
    this.handlers = new Map();
    this.toolCalls = 0;
    /** @type {{ tool: string, details: string }[]} what the user was asked to approve, in order */
    this.approvals = [];
    this.zu = {
      zod: z,
      /** @param {string} name @param {Command} command */
      registerCommand: (name, command) => {
        if (this.commands.has(name)) throw new Error(`command ${name} registered twice`);
        this.commands.set(name, command);
      },
      /** @param {Tool} tool */
      registerTool: (tool) => {
        if (this.tools.has(tool.name)) throw new Error(`tool ${tool.name} registered twice`);
        if (!(tool.parameters instanceof z.ZodType))
          throw new Error(`tool ${tool.name}: parameters are not a zod schema`);
        if (tool.approval !== "read" && tool.approval !== "exec")
          throw new Error(`tool ${tool.name}: approval ${tool.approval}`);
        this.tools.set(tool.name, tool);
      },
      /** @param {string} event @param {Handler} handler */
      on: (event, handler) => {
        this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
      },
      /** @param {string} customType @param {unknown} data */
      appendEntry: (customType, data) => {
        const entry = { type: "custom", customType, data };
        this.entries.push(entry);
        this.listeners.entry?.(entry);
      },
      /** @param {string} text */
      sendUserMessage: (text) => {
        this.userMessages.push(text);
        this.listeners.userMessage?.(text);
      },
    };
  }

  /**
   * A new agent with the extension loaded, as the agent starts: loaded, then "session_start".
   * @param {ConstructorParameters<typeof FakeAgent>[0] & { start?: boolean }} options
   */
  static async start({ start = true, ...options }) {
    const agent = new FakeAgent(options);
    await agent.load();
    if (start) await agent.emit("session_start", {});
    return agent;
  }

  /** Loads a fresh instance of the extension and hands it the interface. */
  async load() {
    const extension = await importFresh(this.moduleUrl);
    await extension.default(this.zu);
    return extension;
  }

  /** The context every handler receives. @returns {Ctx} */
  ctx() {
    return {
      ui: {
        notify: (text, level) => {
          const notice = { text: String(text), level: String(level) };
          this.notices.push(notice);
          this.listeners.notice?.(notice);
        },
      },
      sessionManager: { getBranch: () => this.entries },
      hasPendingMessages: () => this.pendingMessages > 0,
    };
  }

  /** Runs every handler of `event` in order; answers their results. @param {string} event @param {object} payload */
  async emit(event, payload) {
    const results = [];
    for (const handler of this.handlers.get(event) ?? [])
      results.push(await handler(payload, this.ctx()));
    return results;
  }

  /** Runs a slash command ("/name rest") as typed. @param {string} text */
  async runCommand(text) {
    const match = /^\/(\S+)\s*([\s\S]*)$/.exec(text);
    if (!match) throw new Error(`not a command: ${text}`);
    const command = this.commands.get(match[1]);
    if (!command) throw new Error(`unknown command /${match[1]}`);
    return command.handler(match[2], this.ctx());
  }

  /**
   * The model calls a tool: its arguments are checked against its parameters first, and refused
   * arguments never reach it; an "exec" tool runs only once the user approved it.
   * @param {string} name @param {unknown} params @returns {Promise<ToolAnswer>}
   */
  async callTool(name, params, signal = new AbortController().signal) {
    const tool = this.tools.get(name);
    if (!tool) throw new Error(`unknown tool ${name}`);
    const parsed = tool.parameters.safeParse(params);
    if (!parsed.success)
      return { content: [{ type: "text", text: parsed.error.message }], isError: true };
    // The user is shown the details of an "exec" call and approves it, or refuses with a reason.
    if (tool.approval === "exec") {
      const details = String(tool.formatApprovalDetails?.(parsed.data) ?? "");
      this.approvals.push({ tool: name, details });
      const verdict = this.approve?.(name, details) ?? true;
      if (verdict !== true) return { content: [{ type: "text", text: verdict }], isError: true };
    }
    this.toolCalls += 1;
    return tool.execute(`call-${this.toolCalls}`, parsed.data, signal, () => {}, this.ctx());
  }

  /**
   * A native tool is about to run: answers the first block ({block, reason}) or null.
   * @param {string} toolName @param {unknown} input
   * @returns {Promise<{ block: true, reason: string } | null>}
   */
  async nativeToolCall(toolName, input) {
    for (const result of await this.emit("tool_call", { toolName, input })) {
      if (result && typeof result === "object" && "block" in result && result.block === true)
        return /** @type {{ block: true, reason: string }} */ (result);
    }
    return null;
  }

  /**
   * The end of a turn: "session_stop" with the turn's abort signal and last assistant message.
   * Answers the extra context when an extension asked for another turn, else null.
   * @param {{ aborted?: boolean, errorMessage?: string }} [turn]
   * @returns {Promise<string | null>}
   */
  async endTurn({ aborted = false, errorMessage } = {}) {
    const controller = new AbortController();
    if (aborted) controller.abort();
    /** @type {Record<string, unknown>} */
    const message = { role: "assistant", content: [{ type: "text", text: "Feito." }] };
    if (errorMessage !== undefined) message.errorMessage = errorMessage;
    for (const result of await this.emit("session_stop", {
      signal: controller.signal,
      last_assistant_message: message,
    })) {
      if (result && typeof result === "object" && "continue" in result && result.continue === true)
        return String(
          /** @type {{ additionalContext?: unknown }} */ (result).additionalContext ?? "",
        );
    }
    return null;
  }

  /** A restart: a new agent and a fresh extension instance over the same entries, then "session_start". */
  async restart() {
    return FakeAgent.start({
      cwd: "",
      entries: this.entries,
      moduleUrl: this.moduleUrl,
      listeners: this.listeners,
      approve: this.approve,
    });
  }

  /** A fork: the branch continues as a copy of the entries, then "session_branch". */
  async fork() {
    this.entries = [...this.entries];
    await this.emit("session_branch", {});
  }

  /** The parsed state notices, in order. */
  states() {
    return this.notices
      .filter((notice) => notice.text.startsWith(GOAL_STATE_NOTICE))
      .map((notice) => JSON.parse(notice.text.slice(GOAL_STATE_NOTICE.length)));
  }

  /** The last state notice, parsed. */
  lastState() {
    const states = this.states();
    if (states.length === 0) throw new Error("no state notice yet");
    return states[states.length - 1];
  }

  /** The notices that are not state notices, as [level, text]. */
  messages() {
    return this.notices
      .filter((notice) => !notice.text.startsWith(GOAL_STATE_NOTICE))
      .map((n) => [n.level, n.text]);
  }

  /** Forgets the notices and user messages seen so far. */
  clear() {
    this.notices = [];
    this.userMessages = [];
  }

  /**
   * The data of the custom entries of `customType`, oldest first.
   * @param {string} customType @returns {any[]}
   */
  customData(customType) {
    return this.entries
      .filter((entry) => entry.type === "custom" && entry.customType === customType)
      .map((e) => e.data);
  }
}
