// The signals features send each other. `PageEvents` reach the views through
// the wiring; `LinkEvents` stay inside it, so a feature built earlier tells
// one built later without holding it (the session does not hold the Builder
// link or the usage view, which both hold the session).
import type { NoticeOrigin } from "../goal/builder";
import type { GoalState } from "../goal/state";
import type { PanelTab } from "../shell/layout";
import { createSignal, type Signal } from "../ui/signal";

/** What one feature tells another; each is heard by whoever listens at the time. */
export interface PageEvents {
  /** Text for the composer's draft (selection actions, example prompts). */
  composerText: Signal<string>;
  /** A step of the running turn may have changed the project's files. */
  filesChanged: Signal<void>;
  /** Something asked to show a view of the right-hand panel. */
  panelRevealed: Signal<PanelTab>;
  /** The user's next words go to the composer (a new session was made). */
  composerFocus: Signal<void>;
}

/** A notice of runtime `origin` offered to whoever runs Builder rounds; a hearer sets `taken`. */
export interface OfferedNotice {
  text: string;
  origin: NoticeOrigin;
  taken: boolean;
}

export interface LinkEvents {
  /** A runtime published a goal state. */
  goalState: Signal<{ goal: GoalState; origin: NoticeOrigin }>;
  /** A runtime sent a notice that is no goal state; shown as the status unless taken. */
  notice: Signal<OfferedNotice>;
  /** Token records were added to the stored usage history. */
  usageRecorded: Signal<void>;
}

export function createPageEvents(): PageEvents {
  return {
    composerText: createSignal<string>(),
    filesChanged: createSignal<void>(),
    panelRevealed: createSignal<PanelTab>(),
    composerFocus: createSignal<void>(),
  };
}

export function createLinkEvents(): LinkEvents {
  return {
    goalState: createSignal(),
    notice: createSignal(),
    usageRecorded: createSignal<void>(),
  };
}
