// The update notice shown at start in the desktop window.
import { X } from "lucide-preact";
import { useEffect, useState } from "preact/hooks";
import { dismissUpdate, isUpdateDismissed } from "../storage/feedback";
import { checkForUpdate, resolveHttps, type FetchLike, type UpdateOffer } from "./update";
import {
  UPDATE_BAD_LINK,
  UPDATE_BODY,
  UPDATE_DISMISS_LABEL,
  UPDATE_DOWNLOAD,
  UPDATE_NOTES,
  UPDATE_OPEN_FAILED,
  UPDATE_OPENED,
  UPDATE_OPENING,
  UPDATE_TITLE,
} from "./texts";
import { errorText } from "../host/errors";

export interface UpdateDeps {
  installedVersion: () => Promise<string>;
  manifestUrl: string;
  fetch: FetchLike;
  /** Opens an address in the default browser; rejects with the cause text. */
  openUrl: (url: string) => Promise<void>;
}

/**
 * The offer to show at start, or null: every failure of the check is
 * ignored, and a version the user dismissed is not offered again.
 */
export async function startupUpdateOffer(
  deps: Pick<UpdateDeps, "installedVersion" | "manifestUrl" | "fetch">,
): Promise<UpdateOffer | null> {
  // No feed in this build: not even the host is asked for the version.
  if (!resolveHttps(deps.manifestUrl)) return null;
  try {
    const offer = await checkForUpdate(await deps.installedVersion(), deps.manifestUrl, deps.fetch);
    if (!offer || isUpdateDismissed(offer.version)) return null;
    return offer;
  } catch {
    return null;
  }
}

export function UpdateBanner({
  offer,
  openUrl,
  onDismiss,
}: {
  offer: UpdateOffer;
  openUrl: UpdateDeps["openUrl"];
  onDismiss: () => void;
}) {
  const [opening, setOpening] = useState(false);
  const [note, setNote] = useState<string | null>(null);

  const open = async (url: string | undefined) => {
    const safe = resolveHttps(url);
    if (!safe) {
      setNote(UPDATE_BAD_LINK);
      return;
    }
    setOpening(true);
    try {
      await openUrl(safe);
      setNote(UPDATE_OPENED);
    } catch (err) {
      setNote(UPDATE_OPEN_FAILED(errorText(err)));
    } finally {
      setOpening(false);
    }
  };

  return (
    <div class="notice update-banner" role="status">
      <div>
        <strong>{UPDATE_TITLE(offer.version)}</strong>
        <p>{UPDATE_BODY}</p>
        {note && <p class="update-banner__note">{note}</p>}
      </div>
      {offer.releaseNotesUrl && (
        <button type="button" disabled={opening} onClick={() => open(offer.releaseNotesUrl)}>
          {UPDATE_NOTES}
        </button>
      )}
      <button type="button" disabled={opening} onClick={() => open(offer.installerUrl)}>
        {opening ? UPDATE_OPENING : UPDATE_DOWNLOAD}
      </button>
      <button
        type="button"
        aria-label={UPDATE_DISMISS_LABEL}
        title={UPDATE_DISMISS_LABEL}
        onClick={onDismiss}
      >
        <X size="1em" aria-hidden="true" />
      </button>
    </div>
  );
}

/** Runs the check once per page load (only when `enabled`) and shows the banner for an offer. */
export function UpdateNotice({ enabled, deps }: { enabled: boolean; deps: UpdateDeps }) {
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    startupUpdateOffer(deps).then((o) => live && setOffer(o));
    return () => {
      live = false;
    };
    // once per page load
  }, []);
  if (!offer) return null;
  return (
    <UpdateBanner
      offer={offer}
      openUrl={deps.openUrl}
      onDismiss={() => {
        dismissUpdate(offer.version);
        setOffer(null);
      }}
    />
  );
}
