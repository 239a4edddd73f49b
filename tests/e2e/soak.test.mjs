// The application's memory under a steady stream of replies and events to the page: after a
// warm-up, two minutes of loading a 2,000-message session and of event bursts must leave its
// resident size within a tenth of what it was after the warm-up. Every item is counted, so a
// leak of a kilobyte per item sent would pass the bound many times over.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { WebDriver, makeSandbox, waitFor } from "./webdriver.mjs";

const BINARY = process.env.VELMO_BINARY;
const WARM_UP_MS = 20000;
const SOAK_MS = 100000;
const MESSAGES = 2000;

// The process WebKitWebDriver started for the session (the application), from /proc.
function childOf(parent) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === parent) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

const rssKb = (pid) =>
  Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);

// One round in the page: loads the session and asks for a burst of events, several times over,
// and answers how many items and bytes reached the page.
const ROUND = `
  const [sessionId, done] = arguments;
  const host = window.__VELMO_HOST__;
  (async () => {
    let bytes = 0, replies = 0, events = 0;
    for (let i = 0; i < 10; i++) {
      const messages = await host.invoke("load_session_messages", { sessionId });
      bytes += JSON.stringify(messages).length;
      replies++;
      events += Number(await host.invoke("plugin:velmo-test|emit_burst", { count: 500 }));
      replies++;
    }
    return { replies, events, bytes };
  })().then(done, (e) => done({ error: String(e) }));`;

test(
  "the application's memory stays flat while replies and events stream to the page",
  { timeout: 720_000 },
  async () => {
    const sandbox = makeSandbox("velmo-soak-");
    const wd = await WebDriver.start({ binary: BINARY, env: sandbox.env });
    try {
      await wd.waitForApp();
      const app = await waitFor(() => childOf(wd.driver.pid), "the application's process");
      const folder = join(sandbox.root, "projeto");
      mkdirSync(folder);
      const project = await wd.invoke("create_project", {
        request: { name: "projeto", folderPath: folder, createFolder: false },
      });
      assert.equal(project.ok, true, project.message);
      const session = await wd.invoke("create_session", {
        request: { projectId: project.value.id, title: null },
      });
      assert.equal(session.ok, true, session.message);
      const messages = Array.from({ length: MESSAGES }, (_, i) => ({
        role: i % 2 ? "assistant" : "user",
        content: `mensagem ${i} `.repeat(20),
        timestamp: 1800000000000 + i,
      }));
      const saved = await wd.invoke("save_session_messages", {
        request: { sessionId: session.value.id, messages },
      });
      assert.equal(saved.ok, true, saved.message);

      const totals = { replies: 0, events: 0, bytes: 0 };
      const runFor = async (ms) => {
        const end = Date.now() + ms;
        while (Date.now() < end) {
          const round = await wd.executeAsync(ROUND, session.value.id);
          assert.equal(round.error, undefined, round.error);
          totals.replies += round.replies;
          totals.events += round.events;
          totals.bytes += round.bytes;
        }
      };
      await runFor(WARM_UP_MS);
      const warm = rssKb(app);
      const sentBefore = { ...totals };
      await runFor(SOAK_MS);
      const after = rssKb(app);
      const items = totals.replies - sentBefore.replies + totals.events - sentBefore.events;
      const megabytes = (totals.bytes - sentBefore.bytes) / 1e6;
      const ratio = after / warm;
      console.log(
        `soak: RSS after warm-up ${(warm / 1024).toFixed(1)} MB, after ${(SOAK_MS / 1000).toFixed(0)} s ` +
          `${(after / 1024).toFixed(1)} MB (${ratio.toFixed(3)}x, bound 1.1x); ${items} items, ` +
          `${megabytes.toFixed(1)} MB of replies sent meanwhile`,
      );
      // The bound is only a proof when a kilobyte per item would have broken it.
      assert.ok(items * 1 > warm * 0.1, `too few items (${items}) to prove the bound`);
      assert.ok(ratio <= 1.1, `the application grew from ${warm} kB to ${after} kB`);
    } finally {
      await wd.quit();
      sandbox.cleanup();
    }
  },
);
