// The phone pairing feature: the publisher of the pairing record (idle in the
// desktop window) and the phone dialog's list of shared sessions.
import { PairingPublisher } from "../pairing/publisher";
import { indexedPairingRecord } from "../pairing/record";
import { PhoneSessions } from "../pairing/sessions";
import { createCollabLink, listCollabSessions, setCollabAutoStart } from "../settings/commands";
import { PAIRING_DEFAULT_URL } from "../shell/buildInfo";
import { binaryOf, type PageHost } from "./host";
import type { SessionFeature } from "./session";

export interface PairingFeature {
  pairing: PairingPublisher;
  phoneSessions: PhoneSessions;
}

/** Builds the pairing publisher and the phone's session list. Page thread; once per page. */
export function buildPairing(host: PageHost, { session }: SessionFeature): PairingFeature {
  const { invoke } = host;
  const binary = () => binaryOf(session.state.get().binary);
  const pairing = new PairingPublisher({
    enabled: !host.desktop(),
    setting: () => (globalThis as { RUVO_FEEDBACK_API_URL?: unknown }).RUVO_FEEDBACK_API_URL,
    page: location,
    defaultUrl: PAIRING_DEFAULT_URL,
    record: indexedPairingRecord(indexedDB),
    fetch: (url, init) => fetch(url, init),
    listSessions: () => listCollabSessions(invoke, binary()),
    createLink: (address) => createCollabLink(invoke, binary(), address, "view"),
    random: (bytes) => crypto.getRandomValues(bytes),
    now: host.now,
    visible: host.visible,
    onVisible: host.onVisible,
    ...host.timers,
  });
  const phoneSessions = new PhoneSessions({
    list: () => listCollabSessions(invoke, binary()),
    createLink: (address, access) => createCollabLink(invoke, binary(), address, access),
    autoStart: () => setCollabAutoStart(invoke, "view", binary()),
    copy: (text) => navigator.clipboard.writeText(text),
    visible: host.visible,
    onVisible: host.onVisible,
    ...host.intervals,
  });
  return { pairing, phoneSessions };
}
