// "Aparência": the fixed palette and the interface font size (a chunk of
// its own, loaded when first opened).
import { Minus, Plus } from "lucide-preact";
import { FONT_SCALE_MAX, FONT_SCALE_MIN } from "../storage/layout";
import { Modal } from "../ui/Modal";
import { useStore } from "../ui/store";
import { FONT_STEP, type Appearance } from "./appearance";
import * as T from "./hub/texts";
import "./settings.css";

export default function AppearanceDialog({
  appearance,
  onClose,
  returnFocus,
}: {
  appearance: Appearance;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}) {
  const scale = useStore(appearance.fontScale);
  return (
    <Modal
      eyebrow={T.APPEARANCE_EYEBROW}
      title={T.APPEARANCE_TITLE}
      labelId="velmo-appearance-title"
      onCancel={onClose}
      returnFocus={returnFocus}
      class="appearance"
    >
      <section class="appearance__palette">
        <h3>{T.PALETTE_TITLE}</h3>
        <div class="appearance__swatches">
          {T.PALETTE_SWATCHES.map((s) => (
            <span key={s.label} class="appearance__swatch">
              <span class="appearance__chip" style={{ background: s.color }} />
              {s.label}
            </span>
          ))}
        </div>
        <p class="settings__hint">{T.PALETTE_NOTE}</p>
      </section>
      <section class="appearance__font">
        <div class="appearance__font-head">
          <label for="velmo-font-scale">{T.FONT_SIZE}</label>
          <output
            class="appearance__percent"
            for="velmo-font-scale"
          >{`${Math.round(scale * 100)}%`}</output>
        </div>
        <div class="appearance__font-row">
          <button
            type="button"
            class="appearance__decrease"
            aria-label={T.FONT_DECREASE}
            title={T.FONT_DECREASE}
            disabled={scale <= FONT_SCALE_MIN}
            onClick={() => appearance.step(-1)}
          >
            <Minus size={14} aria-hidden="true" />
          </button>
          <input
            id="velmo-font-scale"
            type="range"
            min={FONT_SCALE_MIN}
            max={FONT_SCALE_MAX}
            step={FONT_STEP}
            value={scale}
            onInput={(e) => appearance.set(Number((e.currentTarget as HTMLInputElement).value))}
          />
          <button
            type="button"
            class="appearance__increase"
            aria-label={T.FONT_INCREASE}
            title={T.FONT_INCREASE}
            disabled={scale >= FONT_SCALE_MAX}
            onClick={() => appearance.step(1)}
          >
            <Plus size={14} aria-hidden="true" />
          </button>
        </div>
        <button type="button" class="appearance__reset" onClick={() => appearance.reset()}>
          {T.FONT_RESET}
        </button>
      </section>
      <p class="settings__hint appearance__footer">{T.APPEARANCE_FOOTER}</p>
    </Modal>
  );
}
