// Nothing a test starts may outlive it: a timer, interval, animation frame or
// window/document listener made by the page's code or by a test and still
// pending when the test ends fails that test, with the place that made it.
// Left alone, such a timer fires during a later test or after the file's
// environment is gone, and fails somewhere else, on slow machines only.
// The leftovers are cancelled after being reported, so nothing fires later.
//
// Only what the page's source or the tests made themselves counts (the call
// came straight from frontend/src or frontend/tests): libraries' own timers
// (Node's fetch, a socket's closing wait) are theirs to end. Timers made outside any
// test (at import, in beforeAll) are checked when the file ends.
import { fileURLToPath } from "node:url";
import path from "node:path";
import { afterAll, beforeEach, vi } from "vitest";

const FRONTEND = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const OWN = [path.join(FRONTEND, "src") + path.sep, path.join(FRONTEND, "tests") + path.sep];
const THIS_FILE = fileURLToPath(import.meta.url);

interface Pending {
  kind: string;
  /** The creating call's stack, read only when the leftover is reported. */
  site: Error;
  /** The test that made it; null outside tests. */
  test: string | null;
  cancel: () => void;
}

const pending = new Map<unknown, Pending>();
let currentTest: string | null = null;

function made(): Error {
  const limit = Error.stackTraceLimit;
  Error.stackTraceLimit = 40;
  const site = new Error("made");
  Error.stackTraceLimit = limit;
  return site;
}

/**
 * The frames of `site` in the page's source or tests, innermost first; empty
 * when the call itself came from elsewhere (a library's own timer, even one
 * started on our behalf, like a socket's closing wait, is the library's).
 */
function ownFrames(site: Error): string[] {
  const frames = (site.stack ?? "")
    .split("\n")
    .slice(1)
    .map((line) => line.trim())
    .filter((line) => !line.includes(THIS_FILE));
  const own = (line: string) => OWN.some((dir) => line.includes(dir));
  return frames.length && own(frames[0]!) ? frames.filter(own) : [];
}

function track(key: unknown, kind: string, cancel: () => void): void {
  pending.set(key, { kind, site: made(), test: currentTest, cancel });
}

const g = globalThis as unknown as Record<string, unknown>;

/** Node's timers answer objects; the browser's answer numbers. Either is its own key. */
function wrapTimer(set: "setTimeout" | "setInterval", clear: "clearTimeout" | "clearInterval") {
  const realSet = g[set] as (...args: unknown[]) => unknown;
  const realClear = g[clear] as (handle: unknown) => void;
  const once = set === "setTimeout";
  const wrapped = function (this: unknown, fn: unknown, ms?: unknown, ...args: unknown[]) {
    if (typeof fn !== "function") return realSet.call(this, fn, ms, ...args);
    const handle: unknown = realSet.call(
      this,
      function (this: unknown, ...a: unknown[]) {
        if (once) pending.delete(handle);
        return (fn as (...x: unknown[]) => unknown).apply(this, a);
      },
      ms,
      ...args,
    );
    track(handle, `${set}(${String(ms ?? 0)})`, () => realClear(handle));
    return handle;
  };
  Object.assign(wrapped, realSet); // keeps util.promisify's custom form
  g[set] = wrapped;
  g[clear] = function (handle: unknown) {
    pending.delete(handle);
    realClear(handle);
  };
}

wrapTimer("setTimeout", "clearTimeout");
wrapTimer("setInterval", "clearInterval");

// The DOM environment's frames and listeners (absent in the plain Node environment).
if (typeof g.requestAnimationFrame === "function") {
  const request = g.requestAnimationFrame as (fn: FrameRequestCallback) => number;
  const cancel = g.cancelAnimationFrame as (id: number) => void;
  const key = (id: number) => `frame ${id}`;
  g.requestAnimationFrame = (fn: FrameRequestCallback) => {
    const id = request((t) => {
      pending.delete(key(id));
      fn(t);
    });
    track(key(id), "requestAnimationFrame", () => cancel(id));
    return id;
  };
  g.cancelAnimationFrame = (id: number) => {
    pending.delete(key(id));
    cancel(id);
  };
}

/** A listener's key: what removeEventListener matches (type, function, capture) on its target. */
const listenerKeys = new WeakMap<object, Map<string, object>>();
function listenerKey(target: string, type: string, fn: object, options: unknown): object {
  const capture =
    typeof options === "boolean" ? options : !!(options as { capture?: boolean })?.capture;
  const name = `${target} ${type} ${capture}`;
  let byName = listenerKeys.get(fn);
  if (!byName) listenerKeys.set(fn, (byName = new Map()));
  let key = byName.get(name);
  if (!key) byName.set(name, (key = {}));
  return key;
}

for (const [name, target] of [
  ["window", g.window],
  ["document", g.document],
] as const) {
  if (!target) continue;
  const t = target as EventTarget;
  const add = t.addEventListener;
  const remove = t.removeEventListener;
  t.addEventListener = function (this: EventTarget, type, fn, options) {
    add.call(this, type, fn, options);
    // One that ends itself (once, an abort signal) is not followed.
    const ends = typeof options === "object" && (options.once || options.signal);
    if (fn && !ends) {
      const key = listenerKey(name, type, fn, options);
      if (!pending.has(key))
        track(key, `${name} listener "${type}"`, () => remove.call(t, type, fn, options));
    }
  };
  t.removeEventListener = function (this: EventTarget, type, fn, options) {
    remove.call(this, type, fn, options);
    if (fn) pending.delete(listenerKey(name, type, fn, options));
  };
}

/** Cancels every leftover `which` selects; answers the report of those made by the page or tests. */
function sweep(which: (p: Pending) => boolean): string[] {
  const report: string[] = [];
  for (const [key, p] of [...pending]) {
    if (!which(p)) continue;
    pending.delete(key);
    p.cancel();
    const frames = ownFrames(p.site);
    if (frames.length) report.push(`${p.kind}, made\n    ${frames.join("\n    ")}`);
  }
  return report;
}

beforeEach((ctx) => {
  const test = ctx.task.id;
  currentTest = test;
  // Registered first, so it runs last: after the file's afterEach hooks and
  // the cleanups the test registered itself (unmounting, disposing).
  ctx.onTestFinished(() => {
    currentTest = null;
    const fake = vi.isFakeTimers();
    if (fake) vi.useRealTimers();
    const report = sweep((p) => p.test === test);
    // A failed test's leftovers are mostly its failure's doing: its own error tells more.
    if (ctx.task.result?.state === "fail") return;
    if (fake) report.unshift("fake timers still installed (vi.useRealTimers() missing)");
    if (report.length)
      throw new Error(`the test left ${report.length} thing(s) running:\n  ${report.join("\n  ")}`);
  });
});

afterAll(() => {
  const report = sweep(() => true);
  if (report.length)
    throw new Error(
      `the file left ${report.length} thing(s) running after its last test:\n  ${report.join("\n  ")}`,
    );
});
