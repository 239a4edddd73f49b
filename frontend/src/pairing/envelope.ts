// The sealed form of a catalogue snapshot, shared by the publisher and the
// phone page: AES-256-GCM with a fresh 12-byte IV and a fixed label as
// additional data, stored as "v1_" + unpadded base64url of IV, ciphertext
// and tag. Raw keys and plaintext buffers are zeroed after use. Pure apart
// from Web Crypto.

/** The additional data: names the snapshot format, version 1. ASCII. */
export const SNAPSHOT_CONTEXT = "velmo-mobile-catalog-snapshot:v1";
export const ENVELOPE_PREFIX = "v1_";
export const MAX_PLAINTEXT = 60_000;
export const IV_BYTES = 12;
export const TAG_BYTES = 16;
/** IV and tag: the least a sealed snapshot can be. */
export const MIN_SEALED = IV_BYTES + TAG_BYTES;

export const ENVELOPE_FAILURES = {
  prefix: "O snapshot do catálogo não é compatível.",
  size: "O snapshot do catálogo está fora do tamanho permitido.",
  auth: "Não foi possível autenticar ou abrir este catálogo. Confira a chave do pareamento.",
  tooLarge: "A lista de sessões excede o tamanho permitido para sincronização.",
} as const;

export class EnvelopeError extends Error {}

const B64URL = /^[A-Za-z0-9_-]*$/;

const ALPHABET = Uint8Array.from(
  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_",
  (ch) => ch.charCodeAt(0),
);
// Every 12 bits as its two ASCII letters, laid out byte by byte so the
// table reads right whatever the machine's byte order: one lookup and one
// store per two letters.
const PAIRS = new Uint16Array(4096);
{
  const bytes = new Uint8Array(PAIRS.buffer);
  for (let i = 0; i < 4096; i++) {
    bytes[2 * i] = ALPHABET[i >> 6]!;
    bytes[2 * i + 1] = ALPHABET[i & 63]!;
  }
}
// ASCII decodes as UTF-8 on the engines' fast path.
const ASCII = new TextDecoder();

/** Unpadded base64url of `bytes`: a table walk, as the 80 KB of an envelope go every 30 s. */
export function toBase64Url(bytes: Uint8Array): string {
  const length = Math.ceil((bytes.length * 4) / 3);
  const out = new Uint8Array((length + 5) & ~1);
  const pairs = new Uint16Array(out.buffer);
  const whole = bytes.length - (bytes.length % 3);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    pairs[o++] = PAIRS[n >> 12]!;
    pairs[o++] = PAIRS[n & 4095]!;
  }
  const rest = bytes.length - whole;
  if (rest > 0) {
    const n = (bytes[whole]! << 16) | (rest === 2 ? bytes[whole + 1]! << 8 : 0);
    let p = o * 2;
    out[p++] = ALPHABET[n >> 18]!;
    out[p++] = ALPHABET[(n >> 12) & 63]!;
    if (rest === 2) out[p] = ALPHABET[(n >> 6) & 63]!;
  }
  return ASCII.decode(out.subarray(0, length));
}

/** The bytes of unpadded base64url `text`, or null when it is not that. */
export function fromBase64Url(text: string): Uint8Array<ArrayBuffer> | null {
  if (!B64URL.test(text) || text.length % 4 === 1) return null;
  const bin = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** Whether `text` is exactly `bytes` bytes in unpadded base64url. */
export const isBase64UrlOf = (text: unknown, bytes: number): text is string =>
  typeof text === "string" &&
  text.length === Math.ceil((bytes * 4) / 3) &&
  fromBase64Url(text)?.length === bytes;

const CONTEXT = new TextEncoder().encode(SNAPSHOT_CONTEXT);
const context = () => CONTEXT.slice();

/** Imports the 32-byte key of `keyFragment` for `usage`; the raw bytes are zeroed. */
export async function importKey(
  keyFragment: string,
  usage: "encrypt" | "decrypt",
  subtle: SubtleCrypto = crypto.subtle,
): Promise<CryptoKey> {
  const raw = isBase64UrlOf(keyFragment, 32) ? fromBase64Url(keyFragment) : null;
  if (raw === null) throw new EnvelopeError(ENVELOPE_FAILURES.auth);
  try {
    return await subtle.importKey("raw", raw, { name: "AES-GCM" }, false, [usage]);
  } finally {
    raw.fill(0);
  }
}

/** Seals `snapshot`'s compact JSON; refuses more than 60,000 bytes. */
export async function seal(snapshot: unknown, key: CryptoKey, c: Crypto = crypto): Promise<string> {
  const plain = new TextEncoder().encode(JSON.stringify(snapshot));
  try {
    if (plain.length > MAX_PLAINTEXT) throw new EnvelopeError(ENVELOPE_FAILURES.tooLarge);
    const iv = c.getRandomValues(new Uint8Array(IV_BYTES));
    const sealed = new Uint8Array(
      await c.subtle.encrypt({ name: "AES-GCM", iv, additionalData: context() }, key, plain),
    );
    // 12 bytes are exactly 16 letters: the IV's text and the rest's join
    // into the text of both without copying them into one buffer.
    return ENVELOPE_PREFIX + toBase64Url(iv) + toBase64Url(sealed);
  } finally {
    plain.fill(0);
  }
}

/** Opens an envelope to its parsed JSON; failures are `EnvelopeError`s with the page's texts. */
export async function open(
  envelope: unknown,
  key: CryptoKey,
  subtle: SubtleCrypto = crypto.subtle,
): Promise<unknown> {
  if (typeof envelope !== "string" || !envelope.startsWith(ENVELOPE_PREFIX))
    throw new EnvelopeError(ENVELOPE_FAILURES.prefix);
  const bytes = fromBase64Url(envelope.slice(ENVELOPE_PREFIX.length));
  if (bytes === null) throw new EnvelopeError(ENVELOPE_FAILURES.prefix);
  if (bytes.length < MIN_SEALED || bytes.length > MAX_PLAINTEXT + MIN_SEALED)
    throw new EnvelopeError(ENVELOPE_FAILURES.size);
  let plain: Uint8Array;
  try {
    plain = new Uint8Array(
      await subtle.decrypt(
        { name: "AES-GCM", iv: bytes.subarray(0, IV_BYTES), additionalData: context() },
        key,
        bytes.subarray(IV_BYTES),
      ),
    );
  } catch {
    throw new EnvelopeError(ENVELOPE_FAILURES.auth);
  }
  try {
    return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(plain));
  } catch {
    throw new EnvelopeError(ENVELOPE_FAILURES.auth);
  } finally {
    plain.fill(0);
  }
}
