// The phone dialog: the catalogue block with the pairing QR, the shared
// sessions grouped by folder, and a link QR for the chosen one.
import { useEffect, useState } from "preact/hooks";
import { Modal } from "../ui/Modal";
import { useStore } from "../ui/store";
import { groupByFolder } from "./catalog";
import { pairKey, PUBLISHER_TEXTS, type CollabHost } from "./model";
import type { PairingPublisher } from "./publisher";
import { qrImage } from "./qr";
import { hostState, type PhoneSessions } from "./sessions";
import * as T from "./texts";
import "./pairing.css";

function Qr({ text, size, label }: { text: string; size: number; label: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void qrImage(text, size).then((s) => live && setSrc(s));
    return () => void (live = false);
  }, [text, size]);
  return (
    <figure class="phone__qr">
      {src && <img src={src} width={size} height={size} alt={label} />}
      <figcaption>{label}</figcaption>
    </figure>
  );
}

function Catalog({ publisher }: { publisher: PairingPublisher }) {
  const s = useStore(publisher.state);
  const on = s.phase === "on" || s.phase === "stopping";
  const configured = publisher.configured;
  return (
    <section class="phone__catalog" aria-label={on ? T.CATALOG_ON : T.CATALOG_OFF}>
      <div class="phone__catalog-text">
        <strong>{on ? T.CATALOG_ON : T.CATALOG_OFF}</strong>
        {on && s.rooms !== null && <span>{T.catalogCount(s.rooms)}</span>}
        {on && <span>{T.CATALOG_ON_NOTE}</span>}
        <p class="phone__note">{T.CATALOG_NOTE}</p>
        {!configured && <p class="phone__note">{PUBLISHER_TEXTS.unconfigured}</p>}
        {s.error && (
          <p class="modal__error" role="alert">
            {s.error}
          </p>
        )}
        <div class="phone__actions">
          {on && (
            <button
              type="button"

              disabled={s.publishing || s.phase !== "on"}
              onClick={() => void publisher.publishNow()}
            >
              {T.REFRESH}
            </button>
          )}
          {on ? (
            <button
              type="button"

              disabled={s.phase !== "on"}
              onClick={() => void publisher.stop()}
            >
              {s.phase === "stopping" ? T.STOPPING : T.STOP}
            </button>
          ) : (
            <button
              type="button"
              class="modal__primary"
              disabled={!configured || s.phase !== "off"}
              onClick={() => void publisher.activate()}
            >
              {s.phase === "activating" ? T.ACTIVATING : T.ACTIVATE}
            </button>
          )}
        </div>
      </div>
      {on && s.link && <Qr text={s.link} size={132} label={T.SCAN} />}
    </section>
  );
}

function HostRow(p: { host: CollabHost; chosen: boolean; onChoose: () => void }) {
  const h = p.host;
  const access = h.access ?? "none";
  return (
    <li>
      <button
        type="button"
        class={`phone__host${p.chosen ? " phone__host--chosen" : ""}`}
        aria-pressed={p.chosen}
        onClick={p.onChoose}
      >
        <span class="phone__host-name">{h.sessionName || T.NO_NAME}</span>
        <span class="phone__host-line">
          {h.model || T.NO_MODEL} · {hostState(h)}
          {h.participants !== null && T.connected(h.participants)}
        </span>
        <span class={`phone__badge phone__badge--${access}`}>{T.ACCESS[access]}</span>
      </button>
    </li>
  );
}

function Sessions({ sessions }: { sessions: PhoneSessions }) {
  const s = useStore(sessions.state);
  useEffect(() => sessions.open(), [sessions]);
  const chosen = s.hosts.find((h) => pairKey(h) === s.selected) ?? null;
  return (
    <section class="phone__sessions">
      <div class="phone__actions">
        <button
          type="button"

          disabled={s.loading}
          onClick={() => void sessions.load()}
        >
          {T.REFRESH}
        </button>
        <button type="button" onClick={() => void sessions.autoPublish()}>
          {s.hosts.length === 0 ? T.AUTO_START : T.AUTO_PUBLISH}
        </button>
      </div>
      {s.notice && (
        <p class="phone__notice" role="status">
          {s.notice}
        </p>
      )}
      {s.error && (
        <p class="modal__error" role="alert">
          {s.error}
        </p>
      )}
      {s.hosts.length === 0 && !s.loading && <p class="phone__note">{T.EMPTY}</p>}
      {groupByFolder(s.hosts, (h) => h.cwd).map((g) => (
        <div class="phone__group" key={g.path}>
          <h3 class="phone__folder" title={g.path}>
            {g.path || T.NO_FOLDER}
          </h3>
          <ul class="phone__hosts">
            {g.items.map((h) => (
              <HostRow
                key={pairKey(h)}
                host={h}
                chosen={pairKey(h) === s.selected}
                onChoose={() => sessions.select(pairKey(h) === s.selected ? null : h)}
              />
            ))}
          </ul>
        </div>
      ))}
      {chosen && (
        <div class="phone__link">
          <div class="phone__actions">
            <button
              type="button"

              disabled={s.linkBusy || chosen.access === null}
              onClick={() => void sessions.makeLink(chosen, "view")}
            >
              {T.LINK_VIEW}
            </button>
            <button
              type="button"

              disabled={s.linkBusy || chosen.access !== "control"}
              onClick={() => void sessions.makeLink(chosen, "control")}
            >
              {T.LINK_CONTROL}
            </button>
          </div>
          {s.link && (
            <>
              <Qr text={s.link.url} size={190} label={T.ACCESS[s.link.access]} />
              <div class="phone__actions">
                <button type="button" onClick={() => void sessions.copyLink()}>
                  {T.COPY}
                </button>
                <a class="phone__open" href={s.link.url} target="_blank" rel="noopener noreferrer">
                  {T.OPEN}
                </a>
              </div>
            </>
          )}
        </div>
      )}
    </section>
  );
}

export function PhoneDialog(p: {
  publisher: PairingPublisher;
  sessions: PhoneSessions;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}) {
  return (
    <Modal
      eyebrow={T.EYEBROW}
      title={T.TITLE}
      labelId="phone-dialog-title"
      class="phone"
      onCancel={p.onClose}
      returnFocus={p.returnFocus}
    >
      <Catalog publisher={p.publisher} />
      <Sessions sessions={p.sessions} />
    </Modal>
  );
}
