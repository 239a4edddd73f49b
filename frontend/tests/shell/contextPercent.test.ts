import { describe, expect, it } from "vitest";
import { contextPercentText, contextText } from "../../src/shell/status";

describe("the context's share, written one way in the status bar and the activity view", () => {
  it.each([
    [1.5, "1,5%", "Contexto 1,5%"],
    [1.46, "1,5%", "Contexto 1,5%"],
    [0, "0,0%", "Contexto 0,0%"],
    [-3, "0,0%", "Contexto 0,0%"],
    [140, "100,0%", "Contexto 100,0%"],
  ])("%s", (percent, card, bar) => {
    expect(contextPercentText(percent)).toBe(card);
    expect(contextText(percent)).toBe(bar);
  });
  it("says so when unknown", () => expect(contextText(null)).toBe("Contexto indisponível"));
});
