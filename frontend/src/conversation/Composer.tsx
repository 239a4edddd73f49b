// A first composer: Enter sends, Shift+Enter breaks the line, "Parar"
// stops the run. The draft stays when a send fails.
import { useState } from "preact/hooks";
import type { SessionController, SessionOpener } from "../session";
import { NOT_SENT, PICK_SESSION_FIRST, SEND, STILL_OPENING, STOP } from "./texts";

export interface ComposerProps {
  controller: SessionController;
  opener: SessionOpener;
  hasSession: boolean;
  connected: boolean;
  starting: boolean;
  running: boolean;
  /** Resolves once the agent took the prompt; rejects with the cause. */
  send: (text: string) => Promise<void>;
  stop: () => Promise<void>;
}

export function Composer({ hasSession, connected, starting, running, send, stop }: ComposerProps) {
  const [draft, setDraft] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    const text = draft;
    if (!text.trim() || busy) return;
    if (!hasSession) return setError(PICK_SESSION_FIRST);
    if (starting) return setError(STILL_OPENING);
    setBusy(true);
    setError(null);
    setDraft("");
    try {
      await send(text);
    } catch (err) {
      setDraft((d) => d || text);
      setError(`${NOT_SENT} ${err instanceof Error ? err.message : String(err)}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      {error && (
        <p class="composer__error" role="alert">
          {error}
        </p>
      )}
      <textarea
        class="composer__input"
        rows={3}
        value={draft}
        onInput={(e) => setDraft((e.target as HTMLTextAreaElement).value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
            e.preventDefault();
            void submit();
          }
        }}
      />
      <div class="composer__actions">
        {running && (
          <button type="button" onClick={() => void stop()}>
            {STOP}
          </button>
        )}
        <button type="submit" disabled={!connected || busy || !draft.trim()}>
          {SEND}
        </button>
      </div>
    </form>
  );
}
