// The top bar's "Celular": opens the phone dialog; with little room its
// icon only, then an entry of the top bar's menu.
import { Smartphone } from "lucide-preact";
import type { TopBarForm } from "../shell/topBarRoom";
import * as T from "./texts";

export const PHONE_BUTTON_TEXT_LENGTH = T.OPEN_BUTTON.length;

export function PhoneButton(p: { form: TopBarForm; onOpen: () => void }) {
  return (
    <button
      type="button"
      class={p.form === "menu" ? "menu__item" : "button"}
      aria-label={T.OPEN_BUTTON}
      title={T.OPEN_BUTTON}
      onClick={p.onOpen}
    >
      <Smartphone size={16} aria-hidden="true" />
      {p.form !== "icon" && ` ${T.OPEN_BUTTON}`}
    </button>
  );
}
