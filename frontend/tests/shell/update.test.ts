import { describe, expect, it, vi } from "vitest";
import { checkForUpdate, isNewerVersion } from "../../src/shell/update";

const MANIFEST = "https://downloads.velmo.example/downloads/latest.json";

describe("versions", () => {
  it.each([
    ["v0.9.0", true],
    ["0.8.10", true],
    [" 1.0.0 ", true],
    ["0.8.8", false],
    ["0.8", false],
    ["0.9.0-beta", false],
    ["00.9.0", false],
    ["0.8.7", false],
    ["V0.9.0", false],
    ["0.8.9007199254740993", true],
  ])("%s newer than 0.8.8: %s", (candidate, newer) => {
    expect(isNewerVersion(candidate, "0.8.8")).toBe(newer);
  });
});

function serve(status: number, body: unknown) {
  return vi.fn(
    async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }),
  );
}

describe("manifest check", () => {
  it("offers a newer version with addresses resolved against the manifest", async () => {
    const fetch = serve(200, {
      version: "0.9.0",
      installerUrl: "velmo-0.9.0.deb",
      releaseNotesUrl: "/notes/0.9.0",
      publishedAt: "2026-12-01T00:00:00Z",
    });
    await expect(checkForUpdate("0.8.8", MANIFEST, fetch)).resolves.toEqual({
      version: "0.9.0",
      installerUrl: "https://downloads.velmo.example/downloads/velmo-0.9.0.deb",
      releaseNotesUrl: "https://downloads.velmo.example/notes/0.9.0",
      publishedAt: "2026-12-01T00:00:00Z",
    });
    expect(fetch).toHaveBeenCalledWith(MANIFEST, { cache: "no-store" });
  });

  it("leaves out notes that are not https and a non-text date", async () => {
    const fetch = serve(200, {
      version: "1.0.0",
      installerUrl: "https://x.dev/i",
      releaseNotesUrl: "http://x.dev/n",
      publishedAt: 5,
    });
    await expect(checkForUpdate("0.8.8", MANIFEST, fetch)).resolves.toEqual({
      version: "1.0.0",
      installerUrl: "https://x.dev/i",
    });
  });

  it.each([
    ["an equal version", { version: "0.8.8", installerUrl: "https://x.dev/i" }],
    ["a pre-release", { version: "0.9.0-beta", installerUrl: "https://x.dev/i" }],
  ])("answers no update for %s", async (_label, body) => {
    await expect(checkForUpdate("0.8.8", MANIFEST, serve(200, body))).resolves.toBeNull();
  });

  it.each(["", "http://downloads.velmo.example/downloads/latest.json", "/downloads/latest.json"])(
    "does not fetch when the address is %j",
    async (address) => {
      const fetch = serve(200, {});
      await expect(checkForUpdate("0.8.8", address, fetch)).resolves.toBeNull();
      expect(fetch).not.toHaveBeenCalled();
    },
  );

  it.each([
    ["a failure status", serve(404, {}), "O servidor de atualizações respondeu HTTP 404."],
    ["a list", serve(200, [1]), "O manifesto de atualização está inválido."],
    ["a body that is not JSON", serve(200, "<html>"), "O manifesto de atualização está inválido."],
    [
      "an http installer",
      serve(200, { version: "0.9.0", installerUrl: "http://x.dev/i" }),
      "O manifesto de atualização está incompleto.",
    ],
    [
      "a numeric version",
      serve(200, { version: 9, installerUrl: "https://x.dev/i" }),
      "O manifesto de atualização está incompleto.",
    ],
    [
      "no installer",
      serve(200, { version: "0.9.0" }),
      "O manifesto de atualização está incompleto.",
    ],
  ])("fails on %s", async (_label, fetch, text) => {
    await expect(checkForUpdate("0.8.8", MANIFEST, fetch)).rejects.toThrow(text);
  });
});
