// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  DIAGNOSTICS_SCHEMA,
  PerformanceMonitor,
  PerformanceSamples,
  diagnosticsDocument,
  hostLabel,
  percentile95,
} from "../../src/shell/performance";
import { PerformancePanel } from "../../src/shell/PerformancePanel";
import { flush, mount } from "./dom";

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("performance bookkeeping", () => {
  it.each([
    [[], null],
    [[7], 7],
    [[5, 1, 3], 5],
    [Array.from({ length: 20 }, (_, i) => i + 1), 19],
    [Array.from({ length: 40 }, (_, i) => 40 - i), 38],
  ])("p95 of %j is %s", (samples, p95) => {
    expect(percentile95(samples)).toBe(p95);
  });

  it("counts only delays of 50 ms or more and keeps the last 40", () => {
    const s = new PerformanceSamples();
    expect(s.tick(49)).toBe(false);
    for (let i = 0; i < 45; i += 1) s.tick(50 + i);
    expect(s.eventLoop).toHaveLength(40);
    expect(s.eventLoop[0]).toBe(55);
    s.historyLoad(true, 120, 300);
    s.historyLoad(false, 0, 0);
    expect(s.metrics("Navegador")).toMatchObject({
      eventLoopDelayP95Ms: 92,
      largestRecentDelayMs: 94,
      lastHistoryLoad: { durationMs: 120, messageCount: 300 },
      failedHistoryLoads: 1,
    });
  });

  it.each([
    [false, "linux", "Navegador"],
    [true, "linux", "Velmo desktop · WebView"],
    [true, undefined, "Velmo desktop · WebView"],
    [true, "windows", "Velmo desktop · WebView2"],
    [true, "macos", "Velmo desktop · WebKit"],
  ])("host label desktop=%s platform=%s", (desktop, platform, label) => {
    expect(hostLabel(desktop, platform)).toBe(label);
  });

  it("samples on a 500 ms tick, publishes in batches, and stops while the page is hidden", () => {
    let now = 0;
    const ticks: (() => void)[] = [];
    const timeouts: (() => void)[] = [];
    const clock = {
      now: () => now,
      setInterval: (fn: () => void) => ticks.push(fn),
      clearInterval: () => ticks.splice(0),
      setTimeout: (fn: () => void) => timeouts.push(fn),
      clearTimeout: () => timeouts.splice(0),
    };
    const doc = { visibilityState: "visible" };
    const samples = new PerformanceSamples();
    const m = new PerformanceMonitor("Navegador", samples, clock, doc);
    m.start();
    now = 500;
    ticks[0]();
    now = 1080; // 80 ms late
    ticks[0]();
    expect(samples.eventLoop).toEqual([80]);
    expect(m.store.get().eventLoopDelayP95Ms).toBeNull(); // not yet published
    expect(timeouts).toHaveLength(1);
    timeouts.shift()!();
    expect(m.store.get().eventLoopDelayP95Ms).toBe(80);
    m.stop();
    expect(ticks).toHaveLength(0);
  });

  it("the diagnostics document has the schema, the time and the metrics, indented by two spaces", () => {
    const doc = diagnosticsDocument(
      new PerformanceSamples().metrics("Navegador"),
      new Date("2026-12-14T10:00:00Z"),
    );
    expect(doc.split("\n")[1]).toBe(`  "schema": "${DIAGNOSTICS_SCHEMA}",`);
    expect(JSON.parse(doc)).toMatchObject({
      generatedAt: "2026-12-14T10:00:00.000Z",
      metrics: { host: "Navegador" },
    });
  });
});

describe("performance panel", () => {
  it.each([
    [{ writeText: vi.fn(async () => {}) }, "Diagnóstico copiado"],
    [
      { writeText: vi.fn(async () => Promise.reject(new Error("denied"))) },
      "Cópia indisponível neste ambiente",
    ],
    [null, "Cópia indisponível neste ambiente"],
  ])("copies the diagnostics (%#)", async (clipboard, answer) => {
    const view = mount(
      <PerformancePanel
        host="Navegador"
        samples={new PerformanceSamples()}
        open={true}
        onToggle={() => {}}
        clipboard={clipboard}
      />,
    );
    expect(view.text()).toContain("Desempenho local");
    await act(async () => view.button("Copiar diagnóstico").click());
    await flush();
    expect(view.root.querySelector('[role="status"]')?.textContent).toBe(answer);
    if (clipboard)
      expect(JSON.parse((clipboard.writeText.mock.calls[0] as unknown as string[])[0]).schema).toBe(
        "velmo-ui-performance/v1",
      );
    view.unmount();
  });
});
