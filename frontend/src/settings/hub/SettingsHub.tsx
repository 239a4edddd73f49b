// The settings hub: five categories, each a short page; the specialised
// dialogs open in its place.
import { useEffect, useState } from "preact/hooks";
import { Info, Link2, Plug, ShieldCheck, SlidersHorizontal } from "lucide-preact";
import { BrandMark } from "../../shared/brand/BrandMark";
import { APP_VERSION, BUILD_ID, BUILD_TIME } from "../../shell/buildInfo";
import type { FetchLike } from "../../shell/update";
import { EXPORT_BACKUP, RESTORE_BACKUP, RESTORE_BACKUP_NOTE } from "../../catalog-actions/texts";
import { useFollowingText } from "../../ui/field";
import { Modal } from "../../ui/Modal";
import { useStore } from "../../ui/store";
import type { CollabPreference } from "./collab";
import { readConsent, setConsent, type Consent, type ConsentDeps } from "./consents";
import type { HubDialog, SettingsHubController } from "./controller";
import {
  checkOnRequest,
  compiledAt,
  providerSummary,
  type OfferedModel,
  type UpdateCheck,
} from "./model";
import * as T from "./texts";
import "../settings.css";
import { errorText } from "../../host/errors";

export interface HubUpdateDeps {
  manifestUrl: string;
  fetch: FetchLike;
  /** Opens an address with the host's opener or a new tab; rejects with the cause. */
  openUrl: (url: string) => Promise<void>;
  /** The text of a blocked new tab, which reads differently here. */
  blockedTabText: string;
}

export interface SettingsHubProps {
  hub: SettingsHubController;
  models: readonly OfferedModel[];
  /** The agent executable path in force. */
  binary: string;
  connected: boolean;
  routingOn: boolean;
  desktop: boolean;
  /** Dialogs that exist in this build: their buttons show. */
  dialogs: ReadonlySet<HubDialog>;
  /** Probes the path; resolves with the text to show (the version found or the failure). */
  verifyBinary: (path: string) => Promise<string>;
  backup: () => void;
  restore: () => void;
  consents?: ConsentDeps;
  feedbackConfigured: boolean;
  update: HubUpdateDeps;
  /** Companion only: the phone access preference. */
  collab?: CollabPreference | null;
  returnFocus: () => HTMLElement | null;
}

const ICONS = {
  general: SlidersHorizontal,
  privacy: ShieldCheck,
  integrations: Plug,
  connection: Link2,
  about: Info,
};

function General(p: SettingsHubProps) {
  const sum = providerSummary(p.models);
  return (
    <>
      <section class="settings__section">
        <h3>{T.MODELS_TITLE}</h3>
        <p class="settings__hint">{T.MODELS_HINT}</p>
        {sum.vendors > 0 ? (
          <>
            <p class="settings__counts">
              <span>{T.VENDOR_COUNT(sum.vendors)}</span> · <span>{T.MODEL_COUNT(sum.models)}</span>
            </p>
            <ul class="settings__providers">
              {sum.shown.map((x) => (
                <li key={x.provider} title={T.PROVIDER_TOOLTIP(x.provider, x.count)}>
                  <BrandMark identity={x.provider} fallback={x.provider} size={16} />
                  <span>{x.provider}</span>
                  <span class="settings__count">{x.count}</span>
                </li>
              ))}
              {sum.more > 0 && <li class="settings__more">{T.MORE_PROVIDERS(sum.more)}</li>}
            </ul>
          </>
        ) : (
          <p class="settings__empty">{T.NO_PROVIDERS}</p>
        )}
        {p.dialogs.has("providers") && (
          <button
            type="button"
            data-dialog="providers"
            onClick={() => p.hub.openDialog("providers")}
          >
            {sum.vendors > 0 ? T.MANAGE_VENDORS : T.CONNECT_VENDOR}
          </button>
        )}
      </section>
      <section class="settings__card">
        <h3>{T.ROUTING_TITLE}</h3>
        <p class="settings__hint">{p.routingOn ? T.ROUTING_ON : T.ROUTING_OFF}</p>
        {p.dialogs.has("routing") && (
          <button type="button" data-dialog="routing" onClick={() => p.hub.openDialog("routing")}>
            {p.routingOn ? T.ROUTING_EDIT : T.ROUTING_SETUP}
          </button>
        )}
      </section>
      <p class="settings__note">{T.CREDENTIALS_NOTE}</p>
      {!p.desktop && p.collab && <Collab collab={p.collab} binary={p.binary} />}
    </>
  );
}

function Collab({ collab, binary }: { collab: CollabPreference; binary: string }) {
  const s = useStore(collab.state);
  const path = binary.trim() || null;
  useEffect(() => void collab.read(path), [collab]);
  const busy = s.phase === "reading" || s.phase === "saving";
  return (
    <section class="settings__section settings__collab">
      <h3>{T.COLLAB_TITLE}</h3>
      {s.phase === "reading" ? (
        <p class="settings__hint" role="status">
          {T.COLLAB_READING}
        </p>
      ) : s.readFailed ? (
        <div class="settings__error" role="alert">
          <p>{s.error}</p>
          <button type="button" onClick={() => void collab.read(path)}>
            {T.COLLAB_RETRY}
          </button>
        </div>
      ) : (
        <>
          <label class="settings__field">
            {T.COLLAB_LABEL}
            <select
              value={s.mode}
              disabled={busy}
              onChange={(e) => collab.choose((e.currentTarget as HTMLSelectElement).value as never)}
            >
              {T.COLLAB_MODES.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                </option>
              ))}
            </select>
          </label>
          <button type="button" disabled={busy} onClick={() => void collab.save(path)}>
            {s.phase === "saving" ? T.COLLAB_SAVING : T.COLLAB_SAVE}
          </button>
          {s.phase === "saved" && (
            <p class="settings__ok" role="status">
              {T.COLLAB_SAVED}
            </p>
          )}
          {s.phase === "failed" && (
            <p class="settings__error" role="alert">
              {s.error}
            </p>
          )}
        </>
      )}
    </section>
  );
}

function ConsentBox({
  kind,
  label,
  hint,
  deps,
}: {
  kind: Consent;
  label: string;
  hint: string;
  deps?: ConsentDeps;
}) {
  const [on, setOn] = useState(() => readConsent(kind, deps?.store));
  return (
    <label class="settings__consent">
      <input
        type="checkbox"
        data-consent={kind}
        checked={on}
        onChange={(e) => {
          const next = (e.currentTarget as HTMLInputElement).checked;
          setOn(next);
          setConsent(kind, next, deps);
        }}
      />
      <span>
        <strong>{label}</strong>
        <span class="settings__hint">{hint}</span>
      </span>
    </label>
  );
}

function Privacy(p: SettingsHubProps) {
  return (
    <section class="settings__section">
      <h3>{T.PRIVACY_TITLE}</h3>
      <p class="settings__hint">{T.PRIVACY_HINT}</p>
      <ConsentBox kind="metrics" label={T.METRICS_LABEL} hint={T.METRICS_HINT} deps={p.consents} />
      <ConsentBox kind="errors" label={T.ERRORS_LABEL} hint={T.ERRORS_HINT} deps={p.consents} />
      {!p.feedbackConfigured && <p class="settings__note">{T.FEEDBACK_UNCONFIGURED}</p>}
    </section>
  );
}

function Integrations(p: SettingsHubProps) {
  const tools: [HubDialog, string][] = [
    ["mcp", T.TOOL_MCP],
    ["skills", T.TOOL_SKILLS],
    ["pipelines", T.TOOL_PIPELINES],
    ["appearance", T.TOOL_APPEARANCE],
  ];
  return (
    <section class="settings__section">
      <h3>{T.TOOLS_TITLE}</h3>
      <div class="settings__tools">
        {tools
          .filter(([id]) => p.dialogs.has(id))
          .map(([id, label]) => (
            <button type="button" key={id} data-dialog={id} onClick={() => p.hub.openDialog(id)}>
              {label}
            </button>
          ))}
      </div>
    </section>
  );
}

function Connection(p: SettingsHubProps) {
  const [path, setPath] = useFollowingText(p.binary);
  const [verifying, setVerifying] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const verify = async () => {
    setVerifying(true);
    setResult(null);
    try {
      setResult(await p.verifyBinary(path));
    } catch (err) {
      setResult(errorText(err));
    } finally {
      setVerifying(false);
    }
  };
  return (
    <section class="settings__section">
      <h3>{T.CONNECTION_TITLE}</h3>
      <label class="settings__field" for="velmo-binary">
        {T.BINARY_LABEL}
      </label>
      <div class="settings__row">
        <input
          id="velmo-binary"
          class="settings__input"
          value={path}
          disabled={p.connected}
          onInput={(e) => setPath((e.currentTarget as HTMLInputElement).value)}
        />
        <button
          type="button"
          class="settings__verify"
          disabled={p.connected || path.trim() === "" || verifying}
          onClick={() => void verify()}
        >
          {verifying ? T.VERIFYING : T.VERIFY}
        </button>
      </div>
      <p class="settings__hint">{T.BINARY_HINT}</p>
      {result && (
        <p class="settings__result" role="status">
          {result}
        </p>
      )}
      <div class="settings__row settings__backup">
        <button type="button" onClick={p.backup}>
          {EXPORT_BACKUP}
        </button>
        <button type="button" onClick={p.restore}>
          {RESTORE_BACKUP}
        </button>
      </div>
      <p class="settings__hint">{RESTORE_BACKUP_NOTE}</p>
    </section>
  );
}

function About(p: SettingsHubProps) {
  const [check, setCheck] = useState<UpdateCheck | null>(null);
  const [checking, setChecking] = useState(false);
  const [opening, setOpening] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const run = async () => {
    setChecking(true);
    setOpenError(null);
    setCheck(await checkOnRequest(APP_VERSION, p.update.manifestUrl, p.update.fetch));
    setChecking(false);
  };
  const download = async (url: string) => {
    setOpening(true);
    setOpenError(null);
    try {
      await p.update.openUrl(url);
    } catch (err) {
      const text = errorText(err);
      setOpenError(
        text === p.update.blockedTabText ? T.DOWNLOAD_TAB_BLOCKED : T.DOWNLOAD_FAILED(text),
      );
    } finally {
      setOpening(false);
    }
  };
  return (
    <section class="settings__section settings__about">
      <div class="settings__product">
        <img src="/branding/velmo-mark.svg" width={48} height={48} alt="" />
        <div>
          <strong>{T.ABOUT_PRODUCT}</strong>
          <span class="settings__version">{T.ABOUT_VERSION(APP_VERSION)}</span>
        </div>
      </div>
      <dl class="settings__build">
        <dt>{T.ABOUT_BUILD_LABEL}</dt>
        <dd>{T.ABOUT_BUILD(BUILD_ID, p.desktop)}</dd>
      </dl>
      <p class="settings__hint">{T.ABOUT_COMPILED(compiledAt(BUILD_TIME))}</p>
      <button type="button" class="settings__check" disabled={checking} onClick={() => void run()}>
        {checking ? T.CHECKING_UPDATE : T.CHECK_UPDATE}
      </button>
      {check && (
        <div class="settings__update" role="status">
          {check.kind === "current" && <p>{T.UP_TO_DATE}</p>}
          {check.kind === "failed" && <p class="settings__error">{check.text}</p>}
          {check.kind === "offer" && (
            <>
              <p>{T.UPDATE_AVAILABLE(check.offer.version)}</p>
              <button
                type="button"
                class="modal__primary"
                disabled={opening}
                onClick={() => void download(check.offer.installerUrl)}
              >
                {opening ? T.DOWNLOAD_OPENING : T.DOWNLOAD_UPDATE}
              </button>
            </>
          )}
        </div>
      )}
      {openError && (
        <p class="settings__error" role="alert">
          {openError}
        </p>
      )}
    </section>
  );
}

const PAGES = {
  general: General,
  privacy: Privacy,
  integrations: Integrations,
  connection: Connection,
  about: About,
};

export function SettingsHub(p: SettingsHubProps) {
  const s = useStore(p.hub.state);
  // Back from one of its dialogs, the hub puts the focus on the button that
  // opened it (after the frame's own first focus, which runs first).
  useEffect(() => {
    if (!s.open || s.returnedFrom === null) return;
    document.querySelector<HTMLElement>(`.settings-hub [data-dialog="${s.returnedFrom}"]`)?.focus();
  }, [s.open, s.returnedFrom]);
  if (!s.open) return null;
  const Page = PAGES[s.category];
  return (
    <Modal
      eyebrow={T.HUB_EYEBROW}
      title={T.HUB_TITLE}
      labelId="velmo-settings-title"
      onCancel={() => p.hub.close()}
      returnFocus={p.returnFocus}
      class="settings-hub"
    >
      <p class="modal__description">{T.HUB_SUBTITLE}</p>
      <div class="settings-hub__body">
        <nav
          class="settings-hub__nav"
          role="tablist"
          aria-orientation="vertical"
          aria-label={T.HUB_CATEGORIES_LABEL}
        >
          {T.CATEGORIES.map((c) => {
            const Icon = ICONS[c.id];
            return (
              <button
                type="button"
                role="tab"
                key={c.id}
                data-category={c.id}
                aria-selected={c.id === s.category}
                data-autofocus={c.id === s.category ? "" : undefined}
                class={
                  c.id === s.category
                    ? "settings-hub__tab settings-hub__tab--on"
                    : "settings-hub__tab"
                }
                onClick={() => p.hub.choose(c.id)}
              >
                <Icon size={15} aria-hidden="true" />
                {c.label}
              </button>
            );
          })}
        </nav>
        <div class="settings-hub__page" role="tabpanel" data-page={s.category}>
          <Page {...p} />
        </div>
      </div>
      <footer class="settings-hub__foot">
        <span class="settings__hint">{T.HUB_FOOTER}</span>
        <button type="button" class="modal__primary" onClick={() => p.hub.close()}>
          {T.HUB_DONE}
        </button>
      </footer>
    </Modal>
  );
}
