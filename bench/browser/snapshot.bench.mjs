// A snapshot through managed_browser_action on a warm host (velmo-dispatch: the application's
// command table, the Node.js probe, the scripts check, runtime.json and the host's HTTP hop)
// against the same page-text evaluation and screenshot sent straight over a bare DevTools pipe
// to a second headless Chromium on the same page. The two alternate in one run; the closing line
// prints the ratio of the medians and the machine's load.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { availableParallelism, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";

const ROUNDS = 40;
const { ManagedBrowser } = await import(
  pathToFileURL(path.join(process.env.VELMO_SCRIPTS_DIR, "browser/managedBrowser.mjs")).href
);

const page = `<!doctype html><title>bench</title><h1>Relatório</h1>
  ${Array.from({ length: 40 }, (_, i) => `<p>Parágrafo ${i} com algum texto.</p><button>b${i}</button>`).join("")}`;
const server = createServer((req, res) =>
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end(page),
);
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const root = mkdtempSync(path.join(tmpdir(), "velmo-browser-bench-"));
const project = path.join(root, "project");
const dispatch = spawn(process.env.VELMO_DISPATCH, [], {
  env: {
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CACHE_HOME: path.join(root, "cache"),
  },
  stdio: ["pipe", "pipe", "inherit"],
});
mkdirSync(project);
const answers = new Map();
createInterface({ input: dispatch.stdout }).on("line", (line) => {
  const message = JSON.parse(line);
  answers.get(message.id)?.(message);
});
let nextId = 1;
function command(action, args) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    answers.set(id, (message) =>
      message.ok ? resolve(message.value) : reject(new Error(message.error)),
    );
    dispatch.stdin.write(
      `${JSON.stringify({ id, cmd: "managed_browser_action", args: { root: project, action, args } })}\n`,
    );
  });
}

const bare = new ManagedBrowser(path.join(root, "bare-profile"));
await command("navigate", { url });
await bare.action("navigate", { url });

const timings = { command: [], bare: [], probe: [] };
const time = async (list, run) => {
  const start = process.hrtime.bigint();
  const snapshot = await run();
  list.push(Number(process.hrtime.bigint() - start) / 1e6);
  if (snapshot.screenshot.length < 1000 || snapshot.title !== "bench")
    throw new Error("no snapshot");
};
for (let round = 0; round < ROUNDS; round += 1) {
  await time(timings.command, () => command("snapshot"));
  await time(timings.bare, () => bare.snapshot());
  // The Node.js probe the command runs on every call, alone, for the breakdown.
  const start = process.hrtime.bigint();
  spawnSync("node", [
    "-p",
    "Number(process.versions.node.split('.')[0]) >= 22 ? process.execPath : ''",
  ]);
  timings.probe.push(Number(process.hrtime.bigint() - start) / 1e6);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const a = median(timings.command);
const b = median(timings.bare);
console.log(`snapshot through managed_browser_action: median ${a.toFixed(1)} ms over ${ROUNDS}`);
console.log(
  `same evaluation and screenshot over a bare pipe: median ${b.toFixed(1)} ms over ${ROUNDS}`,
);
console.log(`of which the Node.js probe alone: median ${median(timings.probe).toFixed(1)} ms`);
console.log(
  `ratio ${(a / b).toFixed(2)} (goal: at most 1.3); load ${loadavg()
    .map((l) => l.toFixed(2))
    .join(" ")} on ${availableParallelism()} cores`,
);

await bare.close();
dispatch.stdin.end();
await new Promise((resolve) => dispatch.on("exit", resolve));
server.close();
rmSync(root, { recursive: true, force: true });
