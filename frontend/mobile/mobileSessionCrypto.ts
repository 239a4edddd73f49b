// The phone page's share of the pairing: the envelope and the catalogue
// checks, the very modules the publisher seals with.
export {
  ENVELOPE_FAILURES,
  EnvelopeError,
  importKey,
  isBase64UrlOf,
  open,
  ENVELOPE_PREFIX,
  SNAPSHOT_CONTEXT,
} from "../src/pairing/envelope";
export { checkSnapshot, groupByFolder, SnapshotError, type Room } from "../src/pairing/catalog";
export { serviceAddress } from "../src/feedback/address";
