// The top bar's model picker and thinking select over the session
// controller and the model list.
import { useMemo } from "preact/hooks";
import { isConnected, type SessionState } from "../agent/state";
import { errorText } from "../host/errors";
import { useStore, useStoreView, type ReadonlyStore } from "../ui/store";
import type { ModelsController } from "./controller";
import { ModelPickerView } from "./ModelPicker";
import { modelKey, offeredModels, readModelEntry } from "./model";
import * as T from "./texts";

/** What the top bar's controls use of the session controller. */
export interface ModelsSession {
  state: ReadonlyStore<SessionState>;
  changeThinking(level: string): Promise<void>;
}

/** The offered models: the latest list plus the session's own model. */
export function useOfferedModels(models: ModelsController, session: ModelsSession) {
  const m = useStore(models.state);
  const model = useStoreView(session.state, (s) => s.session?.model);
  return useMemo(() => offeredModels(m.list, model), [m.list, model]);
}

export function TopBarModelPicker(props: {
  models: ModelsController;
  session: ModelsSession;
  /** Short: the name gives way to the vendor mark. */
  compact?: boolean;
}) {
  const { models } = props;
  const m = useStore(models.state);
  const s = useStoreView(props.session.state, (v) => ({
    model: v.session?.model,
    connected: isConnected(v.status),
    isBooting: v.isBooting,
  }));
  const offered = useOfferedModels(models, props.session);
  const current = readModelEntry(s.model);
  return (
    <ModelPickerView
      models={offered}
      value={current ? modelKey(current) : null}
      favorites={m.favorites}
      loading={m.loading}
      error={m.error}
      disabled={!s.connected || s.isBooting || m.loading || m.changing}
      onPick={(entry) => entry && void models.pick(entry).catch(() => {})}
      onToggleFavorite={(key) => models.toggleFavorite(key)}
      onRefresh={() => void models.refresh()}
      compact={props.compact}
    />
  );
}

export function ThinkingSelect(props: {
  session: ModelsSession;
  warn: (message: string) => void;
  /** Without its visible label (still its accessible name and tooltip). */
  compact?: boolean;
}) {
  const { session } = props;
  const s = useStoreView(session.state, (v) => ({
    level: v.session?.thinkingLevel || "auto",
    connected: isConnected(v.status),
  }));
  const level = s.level;
  return (
    <label class="thinking-select" title={T.THINKING_LABEL}>
      {!props.compact && <span>{T.THINKING_LABEL}</span>}
      <select
        class="select"
        aria-label={T.THINKING_LABEL}
        value={level}
        disabled={!s.connected}
        onChange={(e) => {
          const el = e.currentTarget as HTMLSelectElement;
          const next = el.value;
          el.value = level;
          void session.changeThinking(next).catch((err) => props.warn(errorText(err)));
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
