import { describe, expect, test } from "vitest";
import { normaliseUrl } from "../../src/browser/url";
import * as T from "../../src/browser/texts";

describe("address normalisation", () => {
  test.each([
    ["localhost:5173", "http://localhost:5173/"],
    ["127.0.0.1:8080/x", "http://127.0.0.1:8080/x"],
    ["  https://example.com/a?b=1  ", "https://example.com/a?b=1"],
    ["[::1]:3000", "http://[::1]:3000/"],
    ["example.com", "http://example.com/"],
    ["HTTP://Example.COM", "http://example.com/"],
  ])("%s → %s", (input, url) => expect(normaliseUrl(input)).toEqual({ ok: true, url }));

  test.each([
    ["", T.URL_EMPTY],
    ["   ", T.URL_EMPTY],
    ["http://a.com/" + "x".repeat(2_049 - 13), T.URL_TOO_LONG],
    ["ftp://x", T.URL_SCHEME],
    ["javascript:alert(1)", T.URL_SCHEME],
    ["file:///etc/passwd", T.URL_SCHEME],
    ["velmo://localhost/", T.URL_SCHEME],
    ["http://u:p@host/", T.URL_CREDENTIALS],
    ["u@host:8080", T.URL_CREDENTIALS],
    ["http://", T.URL_INVALID],
    ["a text with spaces", T.URL_INVALID],
  ])("%j is refused", (input, error) => expect(normaliseUrl(input)).toEqual({ ok: false, error }));

  test("2,048 characters pass", () => {
    const url = "http://a.com/" + "x".repeat(2_048 - 13);
    expect(normaliseUrl(url)).toEqual({ ok: true, url });
  });
});
