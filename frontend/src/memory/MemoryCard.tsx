// The card "Memória do projeto" of the activity view: the backend select,
// the Hindsight address, the memory commands and the agent's last output.
import { isConnected, type SessionState } from "../agent/state";
import { PANEL_KEYS } from "../storage/keys";
import { usePanelOpen } from "../shell/panels";
import { useFollowingText } from "../ui/field";
import { useStore } from "../ui/store";
import { memoryHint, type MemoryController } from "./controller";
import * as T from "./texts";
import "./memory.css";

export function MemoryCard({
  memory,
  session,
}: {
  memory: MemoryController;
  session: Pick<SessionState, "status" | "commandOutput">;
}) {
  const m = useStore(memory.state);
  const panel = usePanelOpen(PANEL_KEYS.memory, false);
  const [url, setUrl] = useFollowingText(m.hindsightApiUrl);
  const connected = isConnected(session.status);
  const running = session.status === "executando";
  const warnings = [
    m.backend === "dovaded" || m.backend === "sharpshooter" ? T.UNDOCUMENTED_WARNING : null,
    m.backend === "local" || m.backend === "dovaded" || m.backend === "sharpshooter"
      ? T.LOCAL_WARNING
      : null,
  ].filter((w): w is string => w !== null);
  const save = () => void memory.saveHindsightUrl(url);
  return (
    <section class="memory-card" aria-label={T.MEMORY_TITLE}>
      <button
        type="button"
        class="memory-card__toggle"
        aria-expanded={panel.open}
        onClick={panel.toggle}
      >
        <span>{T.MEMORY_TITLE}</span>
        <span class="memory-card__summary">
          {m.backend === "off" ? T.SUMMARY_OFF : T.SUMMARY_ON}
        </span>
      </button>
      {panel.open && (
        <div class="memory-card__body">
          <label class="memory-card__field">
            <span>{T.BACKEND_LABEL}</span>
            <select
              value={m.backend}
              disabled={m.reading || m.applying || running}
              onChange={(e) => {
                const el = e.currentTarget as HTMLSelectElement;
                const next = el.value as T.MemoryBackend;
                el.value = m.backend;
                void memory.changeBackend(next);
              }}
            >
              {T.BACKENDS.map((b) => (
                <option key={b} value={b}>
                  {T.BACKEND_LABELS[b]}
                </option>
              ))}
            </select>
          </label>
          <p class="memory-card__desc">{T.BACKEND_DESCRIPTIONS[m.backend]}</p>
          {warnings.map((w) => (
            <p key={w} class="memory-card__warning">
              {w}
            </p>
          ))}
          <p class="memory-card__hint" role="status">
            {memoryHint({ reading: m.reading, applying: m.applying, running, connected })}
          </p>
          {m.backend === "hindsight" && (
            <div class="memory-card__hindsight">
              <label class="memory-card__field">
                <span>{T.HINDSIGHT_FIELD}</span>
                <input
                  type="url"
                  value={url}
                  placeholder={T.DEFAULT_HINDSIGHT_URL}
                  onInput={(e) => setUrl((e.currentTarget as HTMLInputElement).value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") {
                      e.preventDefault();
                      save();
                    }
                  }}
                />
              </label>
              <div class="memory-card__actions">
                <button
                  type="button"
                  disabled={m.hindsight !== null || url.trim() === m.hindsightApiUrl}
                  onClick={save}
                >
                  {m.hindsight === "saving" ? T.SAVING_URL : T.SAVE_URL}
                </button>
                <button
                  type="button"
                  disabled={m.hindsight !== null}
                  onClick={() => void memory.testHindsight(url)}
                >
                  {m.hindsight === "testing" ? T.TESTING : T.TEST_READY}
                </button>
              </div>
              {m.ready && <p class="memory-card__ready">{m.ready}</p>}
              <p class="memory-card__hint">{T.HINDSIGHT_HINT}</p>
            </div>
          )}
          {m.error && (
            <p class="memory-card__error" role="alert">
              {m.error}
            </p>
          )}
          <div class="memory-card__actions">
            {T.MEMORY_COMMANDS.map((c) => (
              <button
                key={c.args}
                type="button"
                disabled={!connected || m.commandBusy || (m.backend === "off" && c.needsMemory)}
                title={m.backend === "off" && c.needsMemory ? T.NEEDS_MEMORY : undefined}
                onClick={() => void memory.command(c.args)}
              >
                {c.label}
              </button>
            ))}
          </div>
          {m.backend === "off" && <p class="memory-card__hint">{T.NEEDS_MEMORY}</p>}
          {session.commandOutput && (
            <div class="memory-card__output">
              <span>{T.LAST_OUTPUT}</span>
              <pre>{session.commandOutput}</pre>
            </div>
          )}
        </div>
      )}
    </section>
  );
}
