// After an ambiguous failure the same text may be sent again only once the
// history was refreshed and the user allowed it.
import { fingerprintMatches, promptFingerprint } from "./fingerprint";

export interface RetryGate {
  fingerprint: string;
  refreshed: boolean;
  allowed: boolean;
}

/** The gate closed on the text whose send was not confirmed. Pure. */
export const closeGate = (text: string): RetryGate => ({
  fingerprint: promptFingerprint(text),
  refreshed: false,
  allowed: false,
});

/** "Atualizar histórico" finished. Pure. */
export const markRefreshed = (g: RetryGate): RetryGate => ({ ...g, refreshed: true });

/** "Histórico conferido; permitir reenvio": only after a refresh. Pure. */
export const allowResend = (g: RetryGate): RetryGate => (g.refreshed ? { ...g, allowed: true } : g);

/** Whether `text` may be sent under the gate (other texts always may). Pure. */
export function gateAllows(g: RetryGate | null, text: string): boolean {
  return !g || g.allowed || !fingerprintMatches(g.fingerprint, text);
}
