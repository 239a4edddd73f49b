// A caught failure as the page reads it. The host and the agent reject with a
// text, code throws Errors; both reach banners and statuses unchanged.

/** Any thrown value as an Error, keeping a rejection's text unchanged (an Error is returned as is). */
export function toError(value: unknown): Error {
  if (value instanceof Error) return value;
  if (typeof value === "string") return new Error(value);
  if (
    value &&
    typeof value === "object" &&
    typeof (value as { message?: unknown }).message === "string"
  ) {
    return new Error((value as { message: string }).message);
  }
  return new Error(String(value));
}

/** The text of a caught failure, as banners and dialogs show it. */
export const errorText = (value: unknown): string => toError(value).message;
