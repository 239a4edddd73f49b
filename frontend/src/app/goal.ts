// The goal feature: the goal card and the Builder link that runs the goal's
// parallel rounds. It hears the session's goal states and notices as link
// events and sends the rounds' prompts through the session.
import {
  cancelParallelBuilderBatch,
  getParallelBuilderBatchReceipt,
  runParallelBuilderBatch,
} from "../contract/commands.gen";
import { isConnected } from "../agent/state";
import { BuilderLink } from "../goal/builder";
import { GoalCardController } from "../goal/card";
import { workerTokenRecords } from "../goal/display";
import { modelKey, offeredModels } from "../models/model";
import { addModelUsage } from "../storage/models";
import type { LinkEvents } from "./events";
import type { PageHost } from "./host";
import type { ModelsFeature } from "./models";
import type { SessionFeature } from "./session";

export interface GoalFeature {
  goalCard: GoalCardController;
  builder: BuilderLink;
}

/** Builds the goal card and the Builder link and hears the session for them. Page thread; once. */
export function buildGoal(
  host: PageHost,
  links: LinkEvents,
  { session, opener }: SessionFeature,
  { models }: ModelsFeature,
): GoalFeature {
  const { invoke } = host;
  const builder = new BuilderLink({
    desktop: host.desktop(),
    run: (request) => runParallelBuilderBatch(invoke, { request }),
    cancel: (goalId, requestedAt) => cancelParallelBuilderBatch(invoke, { goalId, requestedAt }),
    receipt: (goalId, requestedAt) =>
      getParallelBuilderBatchReceipt(invoke, { goalId, requestedAt }),
    sendPrompt: (generation, message) => session.sendPromptTo(generation, message),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  // The workers' tokens join the usage history before the round is looked at.
  links.goalState.listen(({ goal, origin }) => {
    const records = workerTokenRecords(goal, session.snapshot.session?.sessionId ?? "");
    if (records.length) {
      addModelUsage(records);
      links.usageRecorded.emit();
    }
    builder.onGoalState(goal, origin);
  });
  links.notice.listen((offered) => {
    offered.taken ||= builder.onNotice(offered.text, offered.origin);
  });

  const goalCard = new GoalCardController({
    runGoalCommand: (action, args) => session.runGoalCommand(action, args),
    goal: () => session.snapshot.goalState,
    connected: () => isConnected(session.snapshot.status),
    folder: () => opener.current.get()?.cwd ?? "",
    models: () =>
      offeredModels(models.state.get().list, session.snapshot.session?.model).map(modelKey),
    uuid: host.uuid,
    now: host.now,
  });
  models.state.subscribe(() => goalCard.onModels());
  session.state.subscribe((s) => goalCard.onGoal(s.goalState));
  opener.current.subscribe(() => goalCard.loadTeams());
  goalCard.loadTeams();
  return { goalCard, builder };
}
