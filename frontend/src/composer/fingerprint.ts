// Fingerprint of a prompt text, kept in the attempt record so a later
// resolution can tell whether the draft is still the text that was sent.

const MASK64 = (1n << 64n) - 1n;
const FNV64_OFFSET = 0xcbf29ce484222325n;
const FNV64_PRIME = 0x100000001b3n;

/** 64-bit FNV-1a over the UTF-16 code units of `text`. */
export function fnv1a64(text: string): bigint {
  let h = FNV64_OFFSET;
  for (let i = 0; i < text.length; i++) {
    h ^= BigInt(text.charCodeAt(i));
    h = (h * FNV64_PRIME) & MASK64;
  }
  return h;
}

/** 32-bit FNV-1a over the UTF-16 code units: the hash of the older 8-digit records. */
export function fnv1a32(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

/** "<length in lower-case hex>-<16 hex digits of FNV-1a 64>". Pure. */
export function promptFingerprint(text: string): string {
  return `${text.length.toString(16)}-${fnv1a64(text).toString(16).padStart(16, "0")}`;
}

/**
 * Whether a stored fingerprint (current form, or the older one with an
 * 8-digit 32-bit hash) was made from `text`. Pure; false for anything malformed.
 */
export function fingerprintMatches(stored: string, text: string): boolean {
  const m = /^([0-9a-f]+)-([0-9a-f]{16}|[0-9a-f]{8})$/.exec(stored);
  if (!m) return false;
  if (m[1] !== text.length.toString(16)) return false;
  if (m[2].length === 16) return m[2] === fnv1a64(text).toString(16).padStart(16, "0");
  return m[2] === fnv1a32(text).toString(16).padStart(8, "0");
}
