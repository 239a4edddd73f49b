// What the interaction dialog shows for a pending agent request.
import { isObject } from "../rpc/types";
import type { UiRequest } from "./state";
import { UI_TITLE_CONFIRM, UI_TITLE_DEFAULT } from "./texts";

/** Methods that wait for the user's answer in a dialog. */
export const DIALOG_METHODS = new Set(["select", "confirm", "input", "editor"]);

/** Reads an `extension_ui_request` frame; null when it has no text `method`. */
export function readUiRequest(frame: Record<string, unknown>): (UiRequest & { id: string }) | null {
  if (typeof frame.method !== "string") return null;
  return { ...(frame as UiRequest), id: typeof frame.id === "string" ? frame.id : "" };
}

export function dialogTitle(req: UiRequest): string {
  if (typeof req.title === "string" && req.title) return req.title;
  return req.method === "confirm" ? UI_TITLE_CONFIRM : UI_TITLE_DEFAULT;
}

export interface SelectOption {
  value: string;
  description: string | null;
}

/** The options of a select, each with the description at the same position of `optionDetails`. */
export function selectOptions(req: UiRequest): SelectOption[] {
  const options = Array.isArray(req.options) ? req.options : [];
  const details = Array.isArray(req.optionDetails) ? req.optionDetails : [];
  return options
    .map((o, i) => {
      const d = details[i];
      const description = isObject(d) && typeof d.description === "string" ? d.description : null;
      return { value: typeof o === "string" ? o : String(o), description };
    });
}

/** `value`, else `defaultValue`, else the first option of a select, else empty. */
export function initialValue(req: UiRequest): string {
  if (typeof req.value === "string") return req.value;
  if (typeof req.defaultValue === "string") return req.defaultValue;
  if (req.method === "select") return selectOptions(req)[0]?.value ?? "";
  return "";
}

/** The answer's payload: `confirmed` for a confirm, else `value`. */
export type UiAnswer = { value: string } | { confirmed: true } | { cancelled: true };
