// @ts-check
// The browser-control MCP server "velmo-browser": line-delimited JSON-RPC on standard input and
// output, forwarding the agent's tool calls to the project's browser host, so that the agent and
// the user act on one page. It never starts a host.
import { closeSync, fstatSync, openSync, readSync } from "node:fs";
import { createInterface } from "node:readline";

const PROTOCOL_VERSION = "2025-06-18";
const REQUEST_LIMIT_MS = 30_000;
// runtime.json holds three short members; anything larger is not one.
const MAX_RUNTIME_BYTES = 64 * 1024;
const TOOL_PREFIX = "velmo_browser_";

const TEXTS = {
  noTool: "Ferramenta não encontrada.",
  badRuntime: "Runtime de browser inválido.",
  unavailable: "Browser indisponível.",
};

/** @param {Record<string, { type: "string", enum?: string[] }>} properties @param {string[]} required */
const schema = (properties, required) => ({
  type: "object",
  properties,
  required,
  additionalProperties: false,
});

const browserTools = [
  {
    name: `${TOOL_PREFIX}navigate`,
    description: "Navigate the shared Velmo browser to an HTTP/HTTPS URL.",
    inputSchema: schema({ url: { type: "string" } }, ["url"]),
  },
  {
    name: `${TOOL_PREFIX}snapshot`,
    description: "Read page text, controls and screenshot from the same browser shown in Velmo.",
    inputSchema: schema({}, []),
  },
  {
    name: `${TOOL_PREFIX}click`,
    description: "Click an element by CSS selector in the shared browser.",
    inputSchema: schema({ selector: { type: "string" } }, ["selector"]),
  },
  {
    name: `${TOOL_PREFIX}fill`,
    description: "Fill an input or textarea by CSS selector.",
    inputSchema: schema({ selector: { type: "string" }, text: { type: "string" } }, [
      "selector",
      "text",
    ]),
  },
  {
    name: `${TOOL_PREFIX}press`,
    description: "Press Enter, Tab, Escape, Backspace or an arrow key.",
    inputSchema: schema(
      {
        key: {
          type: "string",
          enum: [
            "Enter",
            "Tab",
            "Escape",
            "Backspace",
            "ArrowDown",
            "ArrowUp",
            "ArrowLeft",
            "ArrowRight",
          ],
        },
      },
      ["key"],
    ),
  },
];

/** @param {string} name */
function argumentAfter(name) {
  const at = process.argv.indexOf(name, 2);
  return at === -1 ? "" : (process.argv[at + 1] ?? "");
}

const runtimePath = argumentAfter("--runtime");

// The runtime record as a regular file of bounded size; anything else is no runtime.
function readRuntime() {
  let fd = -1;
  try {
    fd = openSync(runtimePath, "r");
    const stats = fstatSync(fd);
    if (!stats.isFile() || stats.size > MAX_RUNTIME_BYTES) throw new Error(TEXTS.badRuntime);
    const buffer = Buffer.alloc(stats.size);
    const length = readSync(fd, buffer, 0, buffer.length, 0);
    return JSON.parse(buffer.subarray(0, length).toString("utf8"));
  } catch {
    throw new Error(TEXTS.badRuntime);
  } finally {
    if (fd !== -1) closeSync(fd);
  }
}

/** @param {any} params */
async function callTool(params) {
  const tool = browserTools.find((candidate) => candidate.name === params?.name);
  if (tool === undefined) throw new Error(TEXTS.noTool);
  const runtime = readRuntime();
  const url = runtime?.url;
  const token = runtime?.token;
  if (typeof url !== "string" || !/^http:\/\/127\.0\.0\.1:\d+\/action$/.test(url)) {
    throw new Error(TEXTS.badRuntime);
  }
  if (typeof token !== "string" || !/^[0-9a-f]{64}$/.test(token)) throw new Error(TEXTS.badRuntime);
  const body = JSON.stringify({
    action: tool.name.slice(TOOL_PREFIX.length),
    args: params?.arguments ?? {},
  });
  let status;
  let reply;
  try {
    const response = await fetch(url, {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      body,
      signal: AbortSignal.timeout(REQUEST_LIMIT_MS),
    });
    status = response.status;
    reply = JSON.parse(await response.text());
  } catch {
    throw new Error(TEXTS.unavailable);
  }
  if (status < 200 || status > 299) {
    throw new Error(typeof reply?.error === "string" ? reply.error : TEXTS.unavailable);
  }
  const { screenshot, ...rest } = reply ?? {};
  /** @type {object[]} */
  const content = [{ type: "text", text: JSON.stringify(rest) }];
  if (typeof screenshot === "string") {
    content.push({ type: "image", data: screenshot, mimeType: "image/jpeg" });
  }
  return { content };
}

/** @param {any} message */
async function handle(message) {
  switch (message.method) {
    case "initialize":
      return {
        protocolVersion: PROTOCOL_VERSION,
        capabilities: { tools: {} },
        serverInfo: { name: "velmo-browser", version: "1.0.0" },
      };
    case "ping":
      return {};
    case "tools/list":
      return { tools: browserTools };
    case "tools/call":
      try {
        return await callTool(message.params);
      } catch (error) {
        const text = error instanceof Error ? error.message : String(error);
        return { content: [{ type: "text", text }], isError: true };
      }
    default:
      return undefined;
  }
}

/** @param {object} reply */
function send(reply) {
  process.stdout.write(`${JSON.stringify({ jsonrpc: "2.0", ...reply })}\n`);
}

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
for await (const line of lines) {
  /** @type {any} */
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    continue;
  }
  if (message === null || typeof message !== "object" || !("id" in message)) continue;
  try {
    const result = await handle(message);
    if (result === undefined) {
      send({ id: message.id, error: { code: -32601, message: "Method not found" } });
    } else {
      send({ id: message.id, result });
    }
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    send({ id: message.id, error: { code: -32603, message: text } });
  }
}
