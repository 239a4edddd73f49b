// The top bar's "Auto" switch: shows whether routing is on and opens
// "Modo automático". With little room it drops the state word (kept in its
// tooltip), then moves into the top bar's menu.
import type { TopBarForm } from "../shell/topBarRoom";
import type { ReadonlyStore } from "../ui/store";
import { useStore } from "../ui/store";
import type { RoutingState } from "./controller";
import * as T from "./texts";
import "./switch.css";

/** Characters of the longest label ("Auto manual"), for the top bar's room. */
export const AUTO_SWITCH_TEXT_LENGTH = `${T.SWITCH_LABEL} ${T.SWITCH_OFF}`.length;

export function AutoSwitch(p: {
  routing: ReadonlyStore<RoutingState>;
  onOpen: () => void;
  form?: TopBarForm;
}) {
  const on = useStore(p.routing).prefs.enabled;
  const state = on ? T.SWITCH_ON : T.SWITCH_OFF;
  const form = p.form ?? "label";
  return (
    <button
      type="button"
      class={form === "menu" ? "menu__item routing-switch" : "button routing-switch"}
      role="switch"
      aria-checked={on}
      aria-label={`${T.SWITCH_LABEL} ${state}`}
      title={`${T.SWITCH_TITLE}: ${state}`}
      onClick={p.onOpen}
    >
      {T.SWITCH_LABEL}
      {form !== "icon" && " "}
      {form !== "icon" && <span class="routing-switch__state">{state}</span>}
    </button>
  );
}
