// The page's model list wired to the session controller, and the top
// bar's model picker and thinking select.
import { isConnected } from "../agent/state";
import { controller, opener } from "../session/live";
import { useMemo } from "preact/hooks";
import { feedback } from "../shell/feedback";
import { errorText } from "../ui/errors";
import { useStore } from "../ui/store";
import { ModelsController } from "./controller";
import { ModelPickerView } from "./ModelPicker";
import { modelKey, offeredModels, readModelEntry } from "./model";
import * as T from "./texts";

export const models = new ModelsController({
  session: controller.state,
  getAvailableModels: () => controller.getAvailableModels(),
  changeModel: (provider, id) => controller.changeModel(provider, id),
  currentSessionId: () => opener.current.get()?.sessionId ?? null,
});

/** The offered models: the latest list plus the session's own model. */
export function useOfferedModels() {
  const m = useStore(models.state);
  const s = useStore(controller.state);
  return useMemo(() => offeredModels(m.list, s.session?.model), [m.list, s.session?.model]);
}

export function TopBarModelPicker() {
  const m = useStore(models.state);
  const s = useStore(controller.state);
  const offered = useOfferedModels();
  const current = readModelEntry(s.session?.model);
  return (
    <ModelPickerView
      models={offered}
      value={current ? modelKey(current) : null}
      favorites={m.favorites}
      loading={m.loading}
      error={m.error}
      disabled={!isConnected(s.status) || s.isBooting || m.loading || m.changing}
      onPick={(entry) => entry && void models.pick(entry).catch(() => {})}
      onToggleFavorite={(key) => models.toggleFavorite(key)}
      onRefresh={() => void models.refresh()}
    />
  );
}

export function ThinkingSelect() {
  const s = useStore(controller.state);
  const level = s.session?.thinkingLevel || "auto";
  return (
    <label class="thinking-select">
      <span>{T.THINKING_LABEL}</span>
      <select
        value={level}
        disabled={!isConnected(s.status)}
        onChange={(e) => {
          const el = e.currentTarget as HTMLSelectElement;
          const next = el.value;
          el.value = level;
          void controller
            .changeThinking(next)
            .catch((err) => feedback.show("warning", errorText(err)));
        }}
      >
        {(T.THINKING_LEVELS as readonly string[]).includes(level) ? null : (
          <option value={level}>{level}</option>
        )}
        {T.THINKING_LEVELS.map((l) => (
          <option key={l} value={l}>
            {l}
          </option>
        ))}
      </select>
    </label>
  );
}
