// Send mode, button label, placeholder and the slash-command menu.
import * as T from "./texts";

export type SendMode = "now" | "queue";

export interface ModeContext {
  streaming: boolean;
  goalActive: boolean;
  attachmentCount: number;
}

/** Whether the user may pick between "now" and "queue" at all. Pure. */
export const canChooseMode = (c: ModeContext) =>
  (c.streaming || c.goalActive) && c.attachmentCount === 0;

/** The mode a send uses: the user's choice only while it is offered, else "now". Pure. */
export function effectiveMode(chosen: SendMode, c: ModeContext): SendMode {
  return canChooseMode(c) ? chosen : "now";
}

/** Label of the "now" choice: with a goal it sends guidance. Pure. */
export const nowChoiceLabel = (goalActive: boolean) => (goalActive ? T.CHOICE_GUIDE : T.CHOICE_NOW);

/** The send button's text; `retrying` when the draft is a failed text being sent again. Pure. */
export function sendButtonLabel(mode: SendMode, c: ModeContext, retrying: boolean): string {
  if (retrying) return T.BUTTON_RETRY;
  if (mode === "queue") return T.BUTTON_QUEUE;
  if (c.goalActive) return T.BUTTON_GUIDANCE;
  if (c.streaming) return T.BUTTON_NOW;
  return T.BUTTON_SEND;
}

/** Whether the prompt carries the guidance prefix. Pure. */
export const isGuidance = (mode: SendMode, goalActive: boolean) => goalActive && mode === "now";

export function placeholder(connected: boolean, goalActive: boolean, pending = false): string {
  if (!connected) return pending ? T.PLACEHOLDER_CONNECTING : T.PLACEHOLDER_DISCONNECTED;
  return goalActive ? T.PLACEHOLDER_GOAL : T.PLACEHOLDER_DEFAULT;
}

export interface SlashCommand {
  command: string;
  description: string;
}

export const GOAL_SHORTCUTS: readonly SlashCommand[] = [
  { command: "/goal start", description: "Inicia um objetivo persistente" },
  { command: "/goal status", description: "Mostra o estado do objetivo" },
  { command: "/goal pause", description: "Pausa o objetivo" },
  { command: "/goal continue", description: "Retoma o objetivo pausado" },
  { command: "/goal stop", description: "Encerra o objetivo" },
  { command: "/goal validate", description: "Pede a validação independente" },
];

/**
 * The shortcuts offered for the text before the cursor: only while its
 * current line begins with "/" and has no blank yet, filtered by prefix. Pure.
 */
export function slashSuggestions(beforeCursor: string): SlashCommand[] {
  const line = beforeCursor.slice(beforeCursor.lastIndexOf("\n") + 1);
  if (!/^\/\S*$/.test(line)) return [];
  const typed = line.toLowerCase();
  return GOAL_SHORTCUTS.filter((s) => s.command.startsWith(typed));
}

/**
 * Replaces the current line's "/…" before the cursor with `command` and one
 * blank, so that what is typed next is the command's argument; the cursor
 * ends after that blank (a blank already there is reused). Pure.
 */
export function insertSlash(
  text: string,
  cursor: number,
  command: string,
): { text: string; cursor: number } {
  const lineStart = text.lastIndexOf("\n", cursor - 1) + 1;
  const rest = text.slice(cursor);
  const blank = rest.startsWith(" ") ? "" : " ";
  const next = text.slice(0, lineStart) + command + blank + rest;
  return { text: next, cursor: lineStart + command.length + 1 };
}

/** Moves a menu highlight with the arrow keys, wrapping at both ends. Pure. */
export function moveHighlight(index: number, count: number, key: "ArrowUp" | "ArrowDown"): number {
  if (count <= 0) return 0;
  return (index + (key === "ArrowDown" ? 1 : count - 1)) % count;
}
