// The velmo binary run directly under Xvfb: the close path and the start-up failure path.
// Needs a build with -DVELMO_TEST_HOOKS=ON; VELMO_BINARY names the executable.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { chatAgentEnv, makeSandbox, waitFor, WebDriver } from "./webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;

// Runs the app; `onLoaded` is called once the page reported it loaded. Resolves with the exit
// status, signal and both output streams. The run is bounded: past `limitMs` it is killed.
function runApp(env, onLoaded = () => {}, limitMs = 180_000) {
  return new Promise((resolve) => {
    const child = spawn(BINARY, [], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let stdout = "";
    let stderr = "";
    let loaded = false;
    const guard = setTimeout(() => child.kill("SIGKILL"), limitMs);
    child.stdout.on("data", (d) => {
      stdout += d;
      if (!loaded && stdout.includes("velmo-test: page loaded")) {
        loaded = true;
        onLoaded(child);
      }
    });
    child.stderr.on("data", (d) => (stderr += d));
    child.on("exit", (status, signal) => {
      clearTimeout(guard);
      resolve({ status, signal, stdout, stderr, loaded });
    });
  });
}

test(
  "closing the window runs the shutdown hooks and exits with status 0",
  { timeout: 270_000 },
  async () => {
    const sandbox = makeSandbox();
    try {
      const marker = join(sandbox.root, "shutdown.txt");
      const run = await runApp({
        ...sandbox.env,
        VELMO_TEST_CLOSE_AFTER_LOAD: "1",
        VELMO_TEST_SHUTDOWN_MARKER: marker,
      });
      assert.equal(run.loaded, true, run.stderr);
      assert.deepEqual([run.status, run.signal], [0, null], run.stderr);
      assert.equal(readFileSync(marker, "utf8"), "shutdown hooks ran\n");
    } finally {
      sandbox.cleanup();
    }
  },
);

for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  test(`${signal} takes the close path`, { timeout: 270_000 }, async () => {
    const sandbox = makeSandbox();
    try {
      const marker = join(sandbox.root, "shutdown.txt");
      const run = await runApp({ ...sandbox.env, VELMO_TEST_SHUTDOWN_MARKER: marker }, (child) =>
        child.kill(signal),
      );
      assert.deepEqual([run.status, run.signal], [0, null], run.stderr);
      assert.equal(readFileSync(marker, "utf8"), "shutdown hooks ran\n");
    } finally {
      sandbox.cleanup();
    }
  });
}

test(
  "an unusable data folder stops start-up with the setup text and status 101",
  { timeout: 270_000 },
  async () => {
    const sandbox = makeSandbox();
    try {
      const blocker = join(sandbox.root, "not-a-folder");
      writeFileSync(blocker, "");
      const marker = join(sandbox.root, "shutdown.txt");
      const run = await runApp({
        ...sandbox.env,
        RUVO_RORUVO_DATA_DIR: join(blocker, "data"),
        VELMO_TEST_SHUTDOWN_MARKER: marker,
      });
      assert.equal(run.status, 101);
      assert.match(
        run.stderr,
        /^Failed to setup app: error encountered during setup hook: \S*not-a-folder\/data: não é uma pasta\n$/,
      );
      assert.equal(run.loaded, false);
      assert.equal(existsSync(marker), false);
    } finally {
      sandbox.cleanup();
    }
  },
);

test("without a display the app cannot be built and says so", { timeout: 90_000 }, async () => {
  const sandbox = makeSandbox();
  try {
    const env = { ...sandbox.env, DISPLAY: "", WAYLAND_DISPLAY: "" };
    const run = await runApp(env);
    assert.equal(run.status, 101);
    assert.match(run.stderr, /^falha ao construir o Ruvo Roruvo: /);
  } finally {
    sandbox.cleanup();
  }
});

// The processes below `root` in /proc, found through their parent links.
function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Ended meanwhile.
    }
  }
  const found = [];
  for (let at = [root]; at.length > 0;) {
    at = [...parents].filter(([, parent]) => at.includes(parent)).map(([pid]) => pid);
    found.push(...at);
  }
  return found;
}

test(
  "closing the app leaves no browser host and no browser behind",
  { timeout: 360_000 },
  async () => {
    const sandbox = makeSandbox();
    const project = join(sandbox.root, "project");
    mkdirSync(project);
    const env = {
      ...sandbox.env,
      HOME: sandbox.root,
      PATH: `${process.env.VELMO_NODE22_BIN}:${process.env.PATH}`,
    };
    const wd = await WebDriver.start({ binary: BINARY, env });
    let left = [];
    try {
      await wd.waitForApp();
      const reply = await wd.invoke("managed_browser_action", {
        root: project,
        action: "snapshot",
      });
      assert.equal(reply.ok, true, reply.message);
      assert.equal(reply.value.url, "about:blank");
      const host = JSON.parse(readFileSync(reply.value.mcpArgs[2], "utf8")).pid;
      left = [host, ...descendants(host)];
      assert.ok(left.length > 1, "the host runs a browser");
    } finally {
      await wd.quit();
    }
    try {
      await waitFor(
        () => left.every((pid) => !existsSync(`/proc/${pid}`)),
        "the host and its browser to end",
      );
    } finally {
      sandbox.cleanup();
    }
  },
);

// A process's start time in clock ticks (/proc/<pid>/stat field 22), or null when it is gone
// or a zombie.
function startTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return fields[0] === "Z" ? null : fields[19];
  } catch {
    return null;
  }
}
const stillRuns = ({ pid, ticks }) => startTicks(pid) === ticks;

test(
  "after a kill -9 the agent ends at once and what it started ends at the next start",
  { timeout: 540_000 },
  async () => {
    const sandbox = makeSandbox();
    const env = chatAgentEnv(sandbox);
    // The stand-in agent starts a child that ignores SIGTERM and a grandchild under it, records
    // their pids, and then speaks as the conversational stand-in.
    const pids = join(sandbox.root, "pids");
    const agent = join(sandbox.root, "ruvo-with-children");
    writeFileSync(
      agent,
      `#!/bin/sh
if [ "$1" = --mode ]; then
  echo "agent $$" >> '${pids}'
  sh -c 'trap "" TERM; sleep 1000 & echo "grandchild $!" >> '"'${pids}'"'; wait' &
  echo "child $!" >> '${pids}'
fi
exec '${env.RUVO_BINARY}' "$@"
`,
      { mode: 0o755 },
    );
    const wd = await WebDriver.start({
      binary: BINARY,
      env: { ...env, RUVO_BINARY: agent },
    });
    try {
      await wd.waitForApp();
      const started = await wd.invoke("start_ruvo_session", {
        request: {
          cwd: sandbox.root,
          binary: null,
          resumeSessionFile: null,
          requestId: null,
        },
      });
      assert.equal(started.ok, true, started.message);
      const recorded = await waitFor(() => {
        const text = existsSync(pids) ? readFileSync(pids, "utf8") : "";
        const found = Object.fromEntries(
          text
            .trim()
            .split("\n")
            .filter(Boolean)
            .map((l) => l.split(" ")),
        );
        return found.agent && found.child && found.grandchild ? found : null;
      }, "the agent's children");
      const processes = Object.fromEntries(
        Object.entries(recorded).map(([name, pid]) => [
          name,
          { pid: Number(pid), ticks: startTicks(pid) },
        ]),
      );
      for (const [name, process] of Object.entries(processes))
        assert.ok(stillRuns(process), `${name} runs`);

      const [app] = descendants(wd.driver.pid); // the application, WebKitWebDriver's child
      process.kill(app, "SIGKILL");
      await waitFor(() => !stillRuns(processes.agent), "the agent to end with the application");
      // Nothing has ended the rest yet: the next start does.
      assert.ok(stillRuns(processes.child) && stillRuns(processes.grandchild));

      const next = await runApp({
        ...env,
        RUVO_BINARY: agent,
        VELMO_TEST_CLOSE_AFTER_LOAD: "1",
      });
      assert.equal(next.loaded, true, next.stderr);
      for (const [name, process] of Object.entries(processes))
        assert.ok(!stillRuns(process), `${name} still runs`);
    } finally {
      await wd.quit();
      sandbox.cleanup();
    }
  },
);

test(
  "a local storage change made as the window closes is there at the next start",
  { timeout: 540_000 },
  async () => {
    const sandbox = makeSandbox();
    try {
      // Each round reads what the one before wrote, then writes and closes in the same breath:
      // through the window's own close, then through SIGTERM's close path.
      const closes = ["window", "SIGTERM", null];
      for (const [round, close] of closes.entries()) {
        const wd = await WebDriver.start({ binary: BINARY, env: sandbox.env });
        try {
          await wd.waitForApp();
          const app = Number(
            readFileSync(`/proc/${wd.driver.pid}/task/${wd.driver.pid}/children`, "utf8").split(
              " ",
            )[0],
          );
          assert.equal(
            await wd.execute(`return localStorage.getItem("velmo-close-probe");`),
            round === 0 ? null : `written before close ${round - 1}`,
          );
          if (close === null) break;
          // WebKit's network process keeps the storage and commits what it holds as it shuts
          // down, which it finishes after the app has ended: the next start waits for it, or it
          // could read the store before that commit.
          const helpers = descendants(app);
          const write = `localStorage.setItem("velmo-close-probe", arguments[0]);`;
          if (close === "window") {
            await wd
              .execute(
                `${write} window.__VELMO_HOST__.invoke("plugin:velmo-test|close_window", {}); return true;`,
                `written before close ${round}`,
              )
              .catch(() => null);
          } else {
            await wd.execute(`${write} return true;`, `written before close ${round}`);
            process.kill(app, close);
          }
          await waitFor(() => !existsSync(`/proc/${app}`), "the app to end");
          await waitFor(
            () => helpers.every((pid) => !existsSync(`/proc/${pid}`)),
            "the app's helper processes to end",
          );
        } finally {
          await wd.quit();
        }
      }
    } finally {
      sandbox.cleanup();
    }
  },
);
