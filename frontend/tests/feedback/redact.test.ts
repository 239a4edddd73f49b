import { describe, expect, it } from "vitest";
import { checkBuildAddress, serviceAddress } from "../../src/feedback/address";
import { DESCRIPTION_LIMIT, redact } from "../../src/feedback/redact";
import { JWT, KEYS, mixed, pem, upper } from "./keys";

describe("redaction", () => {
  const key = "AbCdEf012345_-xyz";
  it.each([
    ["Authorization: Bearer eyJhbGciOi.abc-def", "Authorization: Bearer [REDACTED]"],
    ...["sk", "hf", "xai", "github_pat", "xoxa", "xoxb", "xoxp", "xoxr", "xoxs"].flatMap((p) => [
      [`key ${p}-${key} end`, "key [REDACTED_KEY] end"],
      [`key ${p}_${key} end`, "key [REDACTED_KEY] end"],
    ]),
    ["task-12345678 and ask-12345678", "task-12345678 and ask-12345678"],
    ["sk-1234567 is short", "sk-1234567 is short"],
    ["xoxz-12345678", "xoxz-12345678"],
    [
      "api_key=abc123 apiKey: x Access-Token=y",
      "api_key=[REDACTED] apiKey=[REDACTED] Access-Token=[REDACTED]",
    ],
    [
      'PASSWORD: "hunter 2" secret=s3 token=t',
      "PASSWORD=[REDACTED] secret=[REDACTED] token=[REDACTED]",
    ],
    ["see https://x.org/a/b?token=1#frag now", "see https://x.org/a/b now"],
    ["at http://ana:pw@host.org/p?q", "at https://[REDACTED]@host.org/p"],
    ["C:\\Users\\ana\\x.txt failed", "[LOCAL_PATH] failed"],
    ['open "file:///C:/a b"', 'open "[LOCAL_PATH] b"'],
    [
      "(/home/ana/x.ts:3) /root/.cfg /tmp/a /Users/bo/y",
      "([LOCAL_PATH]) [LOCAL_PATH] [LOCAL_PATH] [LOCAL_PATH]",
    ],
    ["https://h.org/home/ana/x and /usr/lib/x", "https://h.org/home/ana/x and /usr/lib/x"],
  ])("%s", (input, out) => expect(redact(input)).toBe(out));

  const placed = (key: string): [string, string, string][] => {
    const cutAt = Math.floor(key.length / 2);
    return [
      ["start", `${key} falhou`, "[REDACTED_KEY] falhou"],
      ["middle", `chave ${key} falhou`, "chave [REDACTED_KEY] falhou"],
      ["end", `chave: ${key}`, "chave: [REDACTED_KEY]"],
      [
        "wrapped",
        `chave ${key.slice(0, cutAt)}\n    ${key.slice(cutAt)} falhou`,
        "chave [REDACTED_KEY] falhou",
      ],
      ["wrapped in its prefix", `${key.slice(0, 2)}\r\n${key.slice(2)} fim`, "[REDACTED_KEY] fim"],
    ];
  };
  it.each(KEYS.flatMap(([name, key]) => placed(key).map(([at, i, o]) => [name, at, i, o])))(
    "hides a %s key (%s)",
    (_name, _at, input, out) => expect(redact(input)).toBe(out),
  );

  // Past a key's first 8 characters a wrap looks like a key ending its line:
  // the next line is its tail only when it starts with a whole run of 8 or
  // more key characters.
  it.each([
    [`id sk-${mixed(20)}\nproxima linha`, "id [REDACTED_KEY]\nproxima linha"],
    [`id sk-${mixed(20)}\n  render@velmo://x`, "id [REDACTED_KEY]\n  render@velmo://x"],
    [`id sk-${mixed(20)}\n  ${mixed(9)} falhou`, "id [REDACTED_KEY] falhou"],
    [`id AKIA${upper(16)}\nEXAMPLEKEYS2`, "id [REDACTED_KEY]\nEXAMPLEKEYS2"],
  ])("tells a key's tail from the next line: %s", (input, out) => expect(redact(input)).toBe(out));

  // A JSON web token wrapped anywhere in its header and payload (their "eyJ" and dots too) and
  // in its signature as an open-length key's tail; after "Bearer" it is the bearer's token.
  const [header, payload, signature] = JWT.split(".") as [string, string, string];
  it.each([
    ["unsigned", `id ${header}.${payload}. fim`, "id [REDACTED_KEY] fim"],
    ["before its first dot", `id ${header}\n  .${payload}.${signature}`, "id [REDACTED_KEY]"],
    ["after both dots", `id ${header}.\r\n${payload}.\n${signature}`, "id [REDACTED_KEY]"],
    [
      "in the payload's eyJ",
      `id ${header}.e\n  yJ${payload.slice(3)}.${signature}`,
      "id [REDACTED_KEY]",
    ],
    [
      "in the payload",
      `id ${JWT.slice(0, 50)}\n    ${JWT.slice(50)} falhou`,
      "id [REDACTED_KEY] falhou",
    ],
    [
      "in the signature",
      `id ${header}.${payload}.${signature.slice(0, 9)}\n  ${signature.slice(9)}`,
      "id [REDACTED_KEY]",
    ],
    [
      "before the next frame",
      `id ${JWT}\n    at g (app.js:1:2)`,
      "id [REDACTED_KEY]\n    at g (app.js:1:2)",
    ],
    [
      "after Bearer",
      `Bearer ${header}.${payload.slice(0, 9)}\n  ${payload.slice(9)}.${signature}`,
      "Bearer [REDACTED]",
    ],
  ])("hides a JSON web token wrapped %s", (_at, input, out) => expect(redact(input)).toBe(out));

  // A PEM private key block whole, whatever the key's kind, with its header lines, with its
  // label wrapped, or cut short before its END line.
  const encrypted = pem("RSA PRIVATE KEY").replace(
    "-----\n",
    "-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,0A1B2C3D4E5F\n\n",
  );
  it.each([
    ["RSA", `chave ${pem("RSA PRIVATE KEY")} lida`, "chave [REDACTED_KEY] lida"],
    ["PKCS #8", `${pem("PRIVATE KEY")}\nfim`, "[REDACTED_KEY]\nfim"],
    ["OpenSSH", `ssh: ${pem("OPENSSH PRIVATE KEY", 7)}.`, "ssh: [REDACTED_KEY]."],
    ["encrypted, with header lines", `x ${encrypted} y`, "x [REDACTED_KEY] y"],
    [
      "label wrapped",
      pem("EC PRIVATE KEY").replace("EC PRIVATE", "EC\n  PRIVATE").replace("END EC", "END\nEC"),
      "[REDACTED_KEY]",
    ],
    ["cut before its END", `erro: ${pem("PRIVATE KEY").slice(0, 120)}`, "erro: [REDACTED_KEY]"],
  ])("hides a PEM private key: %s", (_kind, input, out) => expect(redact(input)).toBe(out));

  it.each([
    "npm_config_cache=1",
    "AKIA and ASIA alone",
    "ghp_short",
    "ASIAN markets",
    "sk-learn 1.2",
    "the skill gho-st",
    "xoxo-12345678",
    `${JWT.split(".")[0]!} alone`,
    `${JWT.split(".")[0]!}.v2.eyJ`,
    pem("PUBLIC KEY", 1),
  ])("keeps %s", (text) => expect(redact(text)).toBe(text));

  it("redacts all three in one message", () => {
    const m = redact("Bearer abc.def sk-proj-AAAAAAAAAAAA at C:\\Users\\ana\\x");
    expect(m).toBe("Bearer [REDACTED] [REDACTED_KEY] at [LOCAL_PATH]");
  });

  it("cuts to 1,000, or 4,000 for a description, never halving a pair", () => {
    expect(redact("a".repeat(5000))).toHaveLength(1000);
    expect(redact("a".repeat(5000), DESCRIPTION_LIMIT)).toHaveLength(4000);
    expect(redact("a".repeat(999) + "😀")).toBe("a".repeat(999));
  });
});

describe("service addresses", () => {
  it.each([
    ["https://svc.example.org/", "https://svc.example.org"],
    ["http://127.0.0.1:8123", "http://127.0.0.1:8123"],
    ["http://localhost:1/", "http://localhost:1"],
    ["http://[::1]:9", "http://[::1]:9"],
    ["http://example.org", null],
    ["http://127.0.0.1.evil.org", null],
    ["https://u:p@x.org", null],
    ["ftp://x.org", null],
    ["not a url", null],
  ])("%s", (input, out) => expect(serviceAddress(input)).toBe(out));

  it("fails the build on an unsafe address and lets empty pass", () => {
    expect(() => checkBuildAddress("VELMO_FEEDBACK_BASE_URL", "http://example.org")).toThrow(
      /VELMO_FEEDBACK_BASE_URL/,
    );
    expect(checkBuildAddress("X", undefined)).toBe("");
    expect(checkBuildAddress("X", "https://a.org//")).toBe("https://a.org");
  });
});
