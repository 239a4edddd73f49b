// The pieces the three manager dialogs share: tabs, the scope choice, the
// action lines, a danger confirmation and the source path row.
import type { ComponentChildren } from "preact";
import { Modal } from "../ui/Modal";
import type { ActionState } from "./base";
import { lazyView } from "../ui/lazy";
import type { Scope } from "./requests";
import * as T from "./texts";

export const StatusError = lazyView(() => import("./RuvoStatusError").then((m) => m.default));

export function Tabs<K extends string>(p: {
  tabs: readonly (readonly [K, string])[];
  current: K;
  onChoose: (tab: K) => void;
  refresh: { label: string; run: () => void; disabled?: boolean };
}) {
  return (
    <div class="managers__bar">
      <div class="tabs" role="tablist">
        {p.tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={p.current === id}
            class="managers__tab"
            onClick={() => p.onChoose(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <button
        type="button"
        class="managers__refresh"
        disabled={p.refresh.disabled}
        onClick={p.refresh.run}
      >
        {p.refresh.label}
      </button>
    </div>
  );
}

/** The scope select; the project option is disabled while no project is selected. */
export function ScopeSelect(p: {
  label: string;
  value: Scope;
  project: string | null;
  onChange: (scope: Scope) => void;
  labels?: { user: string; project: string };
}) {
  const labels = p.labels ?? { user: T.SCOPE_USER, project: T.SCOPE_PROJECT };
  const value = p.value === "project" && p.project ? "project" : "user";
  return (
    <label class="managers__field">
      <span>{p.label}</span>
      <select
        value={value}
        onChange={(e) => p.onChange((e.currentTarget as HTMLSelectElement).value as Scope)}
      >
        <option value="user">{labels.user}</option>
        <option value="project" disabled={!p.project}>
          {labels.project}
        </option>
      </select>
    </label>
  );
}

export function Lines({ error, success }: { error: string | null; success: string | null }) {
  return (
    <>
      {error && (
        <p class="managers__error" role="alert">
          {error}
        </p>
      )}
      {success && (
        <p class="managers__success" role="status">
          {success}
        </p>
      )}
    </>
  );
}

export function Confirm(p: {
  title: string;
  body: string;
  confirm: string;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <Modal
      eyebrow=""
      title={p.title}
      labelId="velmo-managers-confirm"
      onCancel={p.onCancel}
      class="managers__confirm"
    >
      <p>{p.body}</p>
      <div class="managers__actions">
        <button type="button" onClick={p.onCancel} data-autofocus>
          {T.CANCEL}
        </button>
        <button type="button" class="button--danger" onClick={p.onConfirm}>
          {p.confirm}
        </button>
      </div>
    </Modal>
  );
}

/** The source path: the picker in the desktop window, else the typed path and its button. */
export function SourceRow(p: {
  label: string;
  value: string;
  hint: string;
  desktop: boolean;
  typedAction: string;
  busy: boolean;
  onInput: (value: string) => void;
  onPick: () => void;
  onRead: () => void;
}) {
  return (
    <div class="managers__field">
      <label for="velmo-managers-source">{p.label}</label>
      <div class="managers__row">
        <input
          id="velmo-managers-source"
          value={p.value}
          placeholder={p.hint}
          onInput={(e) => p.onInput((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === "Enter" && p.onRead()}
        />
        {p.desktop && (
          <button type="button" disabled={p.busy} onClick={p.onPick}>
            {T.CHOOSE}
          </button>
        )}
        <button type="button" disabled={p.busy} onClick={p.onRead}>
          {p.typedAction}
        </button>
      </div>
      {!p.desktop && p.hint && <p class="managers__hint">{p.hint}</p>}
    </div>
  );
}

export function Group(p: { title: string; children: ComponentChildren }) {
  return (
    <section class="managers__group">
      <h3>{p.title}</h3>
      {p.children}
    </section>
  );
}

/** A manager dialog's frame: the modal, the tabs with the refresh, the two lines and the body. */
export function ManagerFrame<K extends string>(p: {
  eyebrow: string;
  title: string;
  labelId: string;
  intro?: string;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
  tabs: readonly (readonly [K, string])[];
  tab: K;
  onTab: (tab: K) => void;
  refresh: { label: string; run: () => void; disabled?: boolean };
  state: ActionState;
  children: ComponentChildren;
  footer?: ComponentChildren;
}) {
  return (
    <Modal
      eyebrow={p.eyebrow}
      title={p.title}
      labelId={p.labelId}
      onCancel={p.onClose}
      returnFocus={p.returnFocus}
      class="managers"
    >
      {p.intro && <p class="managers__intro">{p.intro}</p>}
      <Tabs tabs={p.tabs} current={p.tab} onChoose={p.onTab} refresh={p.refresh} />
      <Lines error={p.state.error} success={p.state.success} />
      <div class="managers__body">{p.children}</div>
      {p.footer}
    </Modal>
  );
}
