// The connection card: the agent's state and version, its status text,
// the path with "Verificar", and one action (end, install or connect).
import { X } from "lucide-preact";
import type { Ref } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { isConnected, type SessionController, type SessionState } from "../../session";
import { useFollowingText } from "../../ui/field";
import { useStore } from "../../ui/store";
import {
  INITIAL_PROGRESS,
  installFailure,
  installLabel,
  runInstall,
  type InstallProgress,
} from "./install";
import * as T from "./texts";
import { errorText } from "../../host/errors";

/** "ruvo/1.2.3" reads "v1.2.3"; "…" while probing; "local" without a version. */
export function versionText(s: SessionState): string {
  if (s.isBooting) return T.VERSION_PROBING;
  const v = s.probe.version;
  return v ? v.replace(/^ruvo\//, "v") : T.VERSION_LOCAL;
}

export function shownDetail(detail: string): string {
  if (detail.startsWith(T.NOT_FOUND_PREFIX)) return T.NOT_FOUND_SHOWN;
  // A typed path that did not answer: its own sentence; discovery's lines go to the details.
  const typed = /^Ruvo não encontrado em .*?\.(?= Ruvo não encontrado\.)/su.exec(detail);
  return typed ? typed[0] : detail;
}

/** "Conexão avançada": where the executable's path is typed and verified. */
function AdvancedSection(p: {
  path: string;
  /** While a session is connected the path is not edited (as in the settings hub). */
  locked: boolean;
  onPath: (path: string) => void;
  field: Ref<HTMLInputElement>;
  onVerify: () => void;
}) {
  return (
    <section class="connection-card__advanced" aria-label={T.ADVANCED}>
      <h3>{T.ADVANCED}</h3>
      <label class="connection-card__path">
        {T.PATH_LABEL}
        <input
          ref={p.field}
          value={p.path}
          disabled={p.locked}
          onInput={(e) => p.onPath((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.isComposing) return;
            e.preventDefault();
            if (p.path.trim() !== "") p.onVerify();
          }}
        />
      </label>
      <button type="button" disabled={p.locked || p.path.trim() === ""} onClick={p.onVerify}>
        {T.VERIFY}
      </button>
    </section>
  );
}

function CardError(p: { error: string | null; detail: string | null }) {
  if (!p.error) return null;
  return (
    <>
      <p class="connection-card__error" role="alert">
        {p.error}
      </p>
      {p.detail && (
        <details>
          <summary>{T.DETAILS}</summary>
          <pre>{p.detail}</pre>
        </details>
      )}
    </>
  );
}

export interface ConnectionCardProps {
  controller: SessionController;
  desktop: boolean;
  hasSession: boolean;
  /** A goal is active or validating: ending the session is refused. */
  goalRunning?: () => boolean;
  /** Saves the active session's messages now. */
  saveNow: () => Promise<void>;
  /** Reopens the active session with a fresh agent. */
  reconnect: () => Promise<void>;
  install: (onProgress: (payload: unknown) => void) => Promise<unknown>;
  onClose: () => void;
  openSettings?: () => void;
  /** Opened from the empty state: start the install at once, or put the focus on the path. */
  aim?: "install" | "path" | null;
  /** The button that opened the card: a click on it is not a click outside. */
  anchor?: HTMLElement | null;
}

/** A mouse press outside the card (and its opening button) closes it. */
function useOutsideClose(
  card: { current: HTMLElement | null },
  onClose: () => void,
  anchor: HTMLElement | null | undefined,
) {
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (
        !(e.target instanceof Node) ||
        !card.current ||
        card.current.contains(e.target) ||
        anchor?.contains(e.target)
      )
        return;
      onClose();
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [onClose, anchor]);
}

/**
 * Keeps the keyboard focus in the card: on the path field when asked for and while it can be typed
 * in, else on the card's first button.
 */
function useFocusInside(
  card: { current: HTMLElement | null },
  pathField: { current: HTMLInputElement | null },
  onPath: boolean,
) {
  const focusInside = (toField: boolean) => {
    const field = pathField.current;
    if (toField && field && !field.disabled) field.focus();
    else card.current?.querySelector<HTMLElement>("button:not([disabled])")?.focus();
  };
  useEffect(() => focusInside(onPath), [onPath]);
  // A check that connects disables the field and "Verificar" under the focus, and WebKit hands it
  // to the page's body, where Escape no longer reaches the card: it comes back inside.
  useEffect(() => {
    const at = document.activeElement;
    const lost =
      !at ||
      at === document.body ||
      (card.current?.contains(at) === true && at.matches(":disabled"));
    if (lost) focusInside(true);
  });
}

export function ConnectionCard(p: ConnectionCardProps) {
  const s = useStore(p.controller.state);
  const [path, setPath] = useFollowingText(s.binary);
  const [error, setError] = useState<string | null>(null);
  const [errorDetail, setErrorDetail] = useState<string | null>(null);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [installing, setInstalling] = useState(false);
  const card = useRef<HTMLDivElement>(null);

  useOutsideClose(card, p.onClose, p.anchor);
  const pathField = useRef<HTMLInputElement>(null);
  useFocusInside(card, pathField, p.aim === "path");

  const connected = isConnected(s.status);
  const missing = !s.isBooting && !s.probe.available;
  const shown = shownDetail(s.statusDetail);

  const act = async (
    work: () => Promise<void>,
    read = (text: string) => ({
      sentence: text,
      detail: null as string | null,
    }),
  ) => {
    setError(null);
    setErrorDetail(null);
    try {
      await work();
    } catch (err) {
      const shown = read(errorText(err));
      setError(shown.sentence);
      setErrorDetail(shown.detail);
    }
  };

  const endSession = () =>
    act(async () => {
      if (p.goalRunning?.()) throw new Error(T.GOAL_RUNNING);
      await p.saveNow().catch(() => {});
      await p.controller.disconnect();
    });
  const connect = () =>
    act(async () => {
      if (s.status === "executando") throw new Error(T.WAIT_TURN);
      if (!p.hasSession) throw new Error(T.NEED_SESSION);
      await p.reconnect();
    });
  const install = () => {
    if (installing) return;
    setInstalling(true);
    setProgress(INITIAL_PROGRESS);
    void act(async () => {
      try {
        const binary = await runInstall(p.install, setProgress);
        await p.controller.verifyBinary(binary);
      } catch (err) {
        setProgress(null);
        throw err;
      } finally {
        setInstalling(false);
      }
    }, installFailure);
  };

  useEffect(() => {
    if (p.aim === "install" && missing && p.desktop) install();
  }, [p.aim]);

  let action;
  if (connected) {
    action = (
      <button type="button" onClick={() => void endSession()}>
        {T.END_SESSION}
      </button>
    );
  } else if (missing && p.desktop) {
    action = (
      <button type="button" disabled={installing} onClick={install}>
        {installing || progress ? installLabel(progress) : T.INSTALL}
      </button>
    );
  } else {
    const label = s.isBooting
      ? T.CONNECT_PROBING
      : s.status === "iniciando"
        ? T.CONNECT_STARTING
        : T.CONNECT;
    action = (
      <button
        type="button"
        disabled={missing || s.isBooting || !p.hasSession}
        onClick={() => void connect()}
      >
        {label}
      </button>
    );
  }

  return (
    <div
      ref={card}
      class="connection-card"
      role="dialog"
      aria-label={T.CARD_TITLE}
      onKeyDown={(e) => {
        if (e.key === "Escape") p.onClose();
      }}
    >
      <header class="connection-card__head">
        <strong>{T.CARD_TITLE}</strong>
        <button type="button" aria-label={T.CLOSE} onClick={p.onClose}>
          <X size="1em" aria-hidden="true" />
        </button>
      </header>
      <p class="connection-card__state">
        <span>{s.isBooting ? T.STATUS_PROBING : T.STATUS_LABELS[s.status]}</span> ·{" "}
        <span>{versionText(s)}</span>
      </p>
      <p class="connection-card__detail">{shown}</p>
      {shown !== s.statusDetail && (
        <details>
          <summary>{T.DETAILS}</summary>
          <pre>{s.statusDetail}</pre>
        </details>
      )}
      <AdvancedSection
        path={path}
        locked={connected}
        onPath={setPath}
        field={pathField}
        onVerify={() => void act(async () => void (await p.controller.verifyBinary(path)))}
      />
      <div class="connection-card__actions">
        {action}
        {p.openSettings && (
          <button type="button" onClick={p.openSettings}>
            {T.SETTINGS}
          </button>
        )}
      </div>
      <CardError error={error} detail={errorDetail} />
    </div>
  );
}
