import { webcrypto } from "node:crypto";
import { describe, expect, it } from "vitest";
import { checkSnapshot, groupByFolder, readCredentials } from "../../src/pairing/catalog";
import {
  ENVELOPE_FAILURES,
  ENVELOPE_PREFIX,
  importKey,
  MAX_PLAINTEXT,
  open,
  seal,
  toBase64Url,
} from "../../src/pairing/envelope";

const c = webcrypto as unknown as Crypto;
const b64 = (n: number, fill = 7) => toBase64Url(new Uint8Array(n).fill(fill));
const creds = {
  id: b64(24),
  readToken: b64(32),
  writeToken: b64(32, 8),
  keyFragment: b64(32, 9),
  enabled: true,
};
const room = (i: number, extra: Record<string, unknown> = {}) => ({
  instanceId: `inst-${i}`,
  generation: 0,
  sessionName: null,
  cwd: null,
  model: null,
  busy: null,
  inputRequired: null,
  access: "view",
  updatedAt: 1,
  url: `https://collab.example.org/r/${i}#cap=abc`,
  ...extra,
});
const snapshot = (rooms: unknown[]) => ({ version: 1, publishedAt: 5, rooms });

describe("envelope", () => {
  it.each([0, 1, 2, 3, 4, 5, 12, 60_028])("base64url of %i bytes matches Node's", (n) => {
    const bytes = c.getRandomValues(new Uint8Array(n));
    expect(toBase64Url(bytes)).toBe(Buffer.from(bytes).toString("base64url"));
  });

  it("round-trips, and a changed byte fails authentication", async () => {
    const enc = await importKey(creds.keyFragment, "encrypt", c.subtle);
    const dec = await importKey(creds.keyFragment, "decrypt", c.subtle);
    const sealed = await seal(snapshot([room(1)]), enc, c);
    expect(sealed.startsWith(ENVELOPE_PREFIX)).toBe(true);
    expect(await open(sealed, dec, c.subtle)).toEqual(snapshot([room(1)]));
    const i = ENVELOPE_PREFIX.length + 20;
    const flipped = sealed.slice(0, i) + (sealed[i] === "A" ? "B" : "A") + sealed.slice(i + 1);
    await expect(open(flipped, dec, c.subtle)).rejects.toThrow(ENVELOPE_FAILURES.auth);
    const other = await importKey(b64(32, 1), "decrypt", c.subtle);
    await expect(open(sealed, other, c.subtle)).rejects.toThrow(ENVELOPE_FAILURES.auth);
  });

  it("refuses a wrong prefix, 27 bytes, and a plaintext over 60,000 bytes", async () => {
    const key = await importKey(creds.keyFragment, "decrypt", c.subtle);
    await expect(open("v2_" + b64(40), key, c.subtle)).rejects.toThrow(ENVELOPE_FAILURES.prefix);
    await expect(open(ENVELOPE_PREFIX + b64(27), key, c.subtle)).rejects.toThrow(
      ENVELOPE_FAILURES.size,
    );
    await expect(open(ENVELOPE_PREFIX + b64(28), key, c.subtle)).rejects.toThrow(
      ENVELOPE_FAILURES.auth,
    );
    await expect(open(ENVELOPE_PREFIX + b64(MAX_PLAINTEXT + 29), key, c.subtle)).rejects.toThrow(
      ENVELOPE_FAILURES.size,
    );
    const enc = await importKey(creds.keyFragment, "encrypt", c.subtle);
    const big = "x".repeat(MAX_PLAINTEXT - 1); // with its quotes: 60,001 bytes
    await expect(seal(big, enc, c)).rejects.toThrow(ENVELOPE_FAILURES.tooLarge);
    expect(await seal("x".repeat(MAX_PLAINTEXT - 2), enc, c)).toMatch(/^v1_/);
  });
});

describe("credentials and snapshots", () => {
  it.each([
    ["complete", creds, true],
    ["a 42-character key", { ...creds, keyFragment: creds.keyFragment.slice(1) }, false],
    ["padding", { ...creds, readToken: creds.readToken.slice(1) + "=" }, false],
    ["not enabled", { ...creds, enabled: false }, false],
    ["a foreign alphabet", { ...creds, id: "+".repeat(32) }, false],
    ["nothing", null, false],
  ])("a stored record %s", (_n, v, ok) => expect(readCredentials(v) !== null).toBe(ok));

  it.each([
    ["100 rooms", snapshot(Array.from({ length: 100 }, (_, i) => room(i))), null],
    ["101 rooms", snapshot(Array.from({ length: 101 }, (_, i) => room(i))), "excede o limite"],
    ["a duplicate pair", snapshot([room(1), room(1)]), "sessões duplicadas"],
    ["same id, other generation", snapshot([room(1), room(1, { generation: 1 })]), null],
    ["an http link", snapshot([room(1, { url: "http://x.org/r#cap" })]), "precisa ser HTTPS"],
    ["no fragment", snapshot([room(1, { url: "https://x.org/r" })]), "precisa ser HTTPS"],
    [
      "a user in the link",
      snapshot([room(1, { url: "https://u:p@x.org/r#c" })]),
      "precisa ser HTTPS",
    ],
    ["not a link", snapshot([room(1, { url: "::" })]), "link Collab de uma sessão"],
    ["a bad access", snapshot([room(1, { access: "admin" })]), "Uma sessão do catálogo"],
    ["version 2", { ...snapshot([]), version: 2 }, "catálogo de sessões está inválido."],
  ])("%s", (_n, s, text) => {
    if (text === null) expect(checkSnapshot(s).rooms.length).toBeGreaterThan(0);
    else expect(() => checkSnapshot(s)).toThrow(text);
  });

  it("groups by folder: trimmed, no trailing separators, Windows paths without case", () => {
    const groups = groupByFolder(
      [" /a/b/ ", "/a/b", "C:\\Work\\X\\", "c:\\work\\x", null, "  "],
      (x) => x,
    );
    expect(groups.map((g) => [g.path, g.items.length])).toEqual([
      ["/a/b", 2],
      ["C:\\Work\\X", 2],
      ["", 2],
    ]);
  });
});
