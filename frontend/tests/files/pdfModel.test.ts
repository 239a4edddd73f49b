import { describe, expect, test } from "vitest";
import {
  canvasSize,
  clampPage,
  isCancelledRender,
  stepZoom,
  ZOOM_MAX,
  ZOOM_MIN,
  ZOOM_START,
  zoomText,
} from "../../src/files/pdfModel";

describe("PDF viewer rules", () => {
  test("zoom walks in steps of 0.15, rounded to hundredths, and stops at both ends", () => {
    const up: number[] = [];
    let z = ZOOM_START;
    for (let i = 0; i < 10; i++) up.push((z = stepZoom(z, 1)));
    expect(up).toEqual([1.15, 1.3, 1.45, 1.6, 1.75, 1.9, 2.05, 2.2, 2.25, 2.25]);
    z = ZOOM_START;
    for (let i = 0; i < 5; i++) z = stepZoom(z, -1);
    expect(z).toBe(ZOOM_MIN);
    expect(stepZoom(ZOOM_MAX, -1)).toBe(2.1);
    expect(zoomText(1.15)).toBe("115%");
  });

  test("pages, canvas sizes and cancelled renders", () => {
    expect([clampPage(0, 3), clampPage(4, 3), clampPage(2, 0)]).toEqual([1, 3, 1]);
    expect(canvasSize(100.6, 50, 2)).toEqual({ width: 201, height: 100 });
    expect(canvasSize(10, 10, Number.NaN)).toEqual({ width: 10, height: 10 });
    expect(isCancelledRender({ name: "RenderingCancelledException" })).toBe(true);
    expect(isCancelledRender(new Error("x"))).toBe(false);
  });
});
