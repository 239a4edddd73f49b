// The interface font scale: applied to the page root and stored on every change.
// The wiring makes the page's one instance.
import {
  FONT_SCALE_DEFAULT,
  normalizeFontScale,
  readUiPreferences,
  writeUiPreferences,
} from "../storage/layout";
import type { KeyValueStore } from "../storage/local";
import { createStore, type Store } from "../ui/store";

export const FONT_STEP = 0.1;

export interface AppearanceDeps {
  store: KeyValueStore | null;
  /** Sets "--ui-font-scale" on the document root. */
  apply: (scale: number) => void;
}

export const applyFontScale = (scale: number) =>
  document.documentElement.style.setProperty("--ui-font-scale", String(scale));

export class Appearance {
  readonly fontScale: Store<number>;
  constructor(private readonly deps: AppearanceDeps) {
    this.fontScale = createStore(readUiPreferences(deps.store).fontScale);
  }

  set(scale: number): void {
    const next = normalizeFontScale(scale);
    this.fontScale.set(next);
    this.deps.apply(next);
    writeUiPreferences({ fontScale: next }, this.deps.store);
  }

  /** One step up or down, rounded to one decimal. */
  step(direction: 1 | -1): void {
    this.set(Math.round((this.fontScale.get() + direction * FONT_STEP) * 10) / 10);
  }

  reset(): void {
    this.set(FONT_SCALE_DEFAULT);
  }
}
