// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { describe, expect, it } from "vitest";
import { GoalCardController } from "../../src/goal/card";
import { GoalCard } from "../../src/goal/GoalCard";
import { readGoalState, type GoalState } from "../../src/goal/state";
import * as T from "../../src/goal/texts";
import { flush, mount } from "../shell/dom";

const paused = (pauseReason: string): GoalState => {
  const n = readGoalState({
    schema: 1,
    id: "g1",
    status: "paused",
    objective: "Entregar",
    pauseReason,
  });
  if (n.kind !== "state") throw new Error(`not a state: ${n.kind}`);
  return n.state;
};

// The card over `goal`, drawn after a composer field so a test can tell where the focus went.
function drawCard(goal: GoalState | null, builderMessage = "") {
  const card = new GoalCardController({
    runGoalCommand: async () => {},
    goal: () => goal,
    connected: () => true,
    folder: () => "/p",
    models: () => [],
    uuid: () => "u",
    now: () => 0,
  });
  const view = mount(
    <div>
      <textarea aria-label="Compositor" />
      <GoalCard
        card={card}
        goal={goal}
        builderMessage={builderMessage}
        connected
        modelsLoaded
        folder="/p"
        open
        onToggle={() => {}}
        renderModel={() => null}
      />
    </div>,
  );
  return { ...view, card };
}

const count = (text: string, part: string) => text.split(part).length - 1;

describe("goal card texts", () => {
  // After a reconciled round the goal's pause reason repeats the round's message word for word.
  it.each([
    ["the reconciled interruption", T.RECONCILED_CANCELLED, T.RECONCILED_CANCELLED],
    ["the reconciled result", T.RECONCILED_COMPLETE, T.RECONCILED_COMPLETE],
    ["another pause reason", "Pausado pelo usuário.", T.RECONCILED_CANCELLED],
    ["no round message", T.RECONCILED_CANCELLED, ""],
  ])("%s: each text shows once", (_name, reason, message) => {
    const m = drawCard(paused(reason), message);
    for (const shown of new Set([reason, message].filter(Boolean)))
      expect(count(m.text(), shown), shown).toBe(1);
    // The round's message keeps its live region.
    expect(m.root.querySelector("[role=status]")?.textContent ?? "").toBe(message);
    m.unmount();
  });
});

describe("the goal form asked for", () => {
  it("by the composer's Builder button takes the focus once, on its objective", async () => {
    const m = drawCard(null);
    const card = m.card;
    const composer = m.root.querySelector<HTMLTextAreaElement>("[aria-label=Compositor]")!;
    composer.focus();
    act(() => void card.takeDraft("  Migrar o banco  "));
    await flush();
    const objective = m.root.querySelector<HTMLTextAreaElement>(".goal-card__form textarea")!;
    expect(document.activeElement).toBe(objective);
    expect(objective.value).toBe("Migrar o banco");
    // Typing on elsewhere is not pulled back by later drawings.
    composer.focus();
    act(() => card.setForm({ criteria: "npm test passa" }));
    await flush();
    expect(document.activeElement).toBe(composer);
    m.unmount();
  });
});
