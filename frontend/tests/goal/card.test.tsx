// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { GoalCardController } from "../../src/goal/card";
import { GoalCard } from "../../src/goal/GoalCard";
import { readGoalState, type GoalState } from "../../src/goal/state";
import * as T from "../../src/goal/texts";
import { mount } from "../shell/dom";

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

function drawCard(goal: GoalState, builderMessage: string) {
  const card = new GoalCardController({
    runGoalCommand: async () => {},
    goal: () => goal,
    connected: () => true,
    folder: () => "/p",
    models: () => [],
    uuid: () => "u",
    now: () => 0,
  });
  return mount(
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
    />,
  );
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
