// @vitest-environment happy-dom
// The settings hub: provider summary, consents, the update check on
// request, the font scale, the companion's phone preference and the view.
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Appearance } from "../../src/settings/appearance";
import { CollabPreference } from "../../src/settings/hub/collab";
import { CONSENT_EVENTS, setConsent } from "../../src/settings/hub/consents";
import { SettingsHubController } from "../../src/settings/hub/controller";
import { checkOnRequest, providerSummary } from "../../src/settings/hub/model";
import { SettingsHub, type SettingsHubProps } from "../../src/settings/hub/SettingsHub";
import {
  KEY_AUTO_ERROR_REPORTS,
  KEY_PENDING_ERROR_REPORTS,
  KEY_UI_PREFERENCES,
} from "../../src/storage/keys";
import type { KeyValueStore } from "../../src/storage/local";
import { flush, mount } from "../shell/dom";

beforeEach(() => localStorage.clear());
afterEach(() => {
  document.body.innerHTML = "";
});

function memoryStore(failWrites = false): KeyValueStore & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => {
      if (failWrites) throw new Error("QuotaExceededError");
      data.set(k, v);
    },
    removeItem: (k) => {
      if (failWrites) throw new Error("QuotaExceededError");
      data.delete(k);
    },
  };
}

describe("provider summary", () => {
  const models = (perVendor: Record<string, number>) =>
    Object.entries(perVendor).flatMap(([provider, n]) =>
      Array.from({ length: n }, (_, i) => ({ provider, id: `m${i}` })),
    );

  it("counts providers and models, shows the first 8 in locale order and the rest as a count", () => {
    const s = providerSummary(
      models({
        zai: 1,
        Anthropic: 2,
        ollama: 1,
        ângulo: 1,
        bedrock: 1,
        cerebras: 1,
        deepseek: 3,
        google: 1,
        groq: 1,
        openai: 4,
      }),
    );
    expect(s.vendors).toBe(10);
    expect(s.models).toBe(16);
    expect(s.shown.map((x) => x.provider)).toEqual([
      "ângulo",
      "Anthropic",
      "bedrock",
      "cerebras",
      "deepseek",
      "google",
      "groq",
      "ollama",
    ]);
    expect(s.shown[1]).toEqual({ provider: "Anthropic", count: 2 });
    expect(s.more).toBe(2);
    expect(providerSummary([])).toEqual({ vendors: 0, models: 0, shown: [], more: 0 });
  });
});

describe("consents", () => {
  it("announces every change, also when the store's writes throw", () => {
    const events: [string, boolean][] = [];
    const dispatch = (name: string, detail: boolean) => events.push([name, detail]);
    const broken = memoryStore(true);
    expect(() => setConsent("metrics", true, { store: broken, dispatch })).not.toThrow();
    expect(() => setConsent("errors", false, { store: broken, dispatch })).not.toThrow();
    expect(events).toEqual([
      ["ruvo-anonymous-metrics-consent-change", true],
      ["ruvo-auto-error-consent-change", false],
    ]);
  });

  it("turning error reports off drops the waiting reports; turning them on keeps them", () => {
    const store = memoryStore();
    store.data.set(KEY_PENDING_ERROR_REPORTS, "[{}]");
    setConsent("errors", true, { store, dispatch: () => {} });
    expect(store.data.get(KEY_AUTO_ERROR_REPORTS)).toBe("true");
    expect(store.data.has(KEY_PENDING_ERROR_REPORTS)).toBe(true);
    setConsent("errors", false, { store, dispatch: () => {} });
    expect(store.data.get(KEY_AUTO_ERROR_REPORTS)).toBe("false");
    expect(store.data.has(KEY_PENDING_ERROR_REPORTS)).toBe(false);
  });

  it("the page's default dispatch fires a window event with the boolean", () => {
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(CONSENT_EVENTS.metrics, on);
    setConsent("metrics", true);
    window.removeEventListener(CONSENT_EVENTS.metrics, on);
    expect(seen).toEqual([true]);
  });
});

describe("update check on request", () => {
  const manifest = (body: unknown, status = 200) =>
    vi.fn(
      async () => new Response(typeof body === "string" ? body : JSON.stringify(body), { status }),
    );

  it.each([
    [
      "",
      "Não foi possível consultar atualizações: nenhum endereço de atualização foi configurado nesta compilação.",
    ],
    [
      "http://updates.example/downloads/latest.json",
      "Não foi possível consultar atualizações: nenhum endereço de atualização foi configurado nesta compilação.",
    ],
  ])("fetches nothing without an https address (%j)", async (url, text) => {
    const fetchFn = manifest({ version: "9.9.9", installerUrl: "https://x/y" });
    expect(await checkOnRequest("0.8.8", url, fetchFn)).toEqual({ kind: "failed", text });
    expect(fetchFn).not.toHaveBeenCalled();
  });

  it.each([
    [{ version: "0.9.0", installerUrl: "/downloads/velmo.deb" }, { kind: "offer" }],
    [{ version: "v0.9.0", installerUrl: "https://cdn.example/v.deb" }, { kind: "offer" }],
    [{ version: "0.8.8", installerUrl: "https://cdn.example/v.deb" }, { kind: "current" }],
    [{ version: "00.9.0", installerUrl: "https://cdn.example/v.deb" }, { kind: "current" }],
    [{ version: "0.9.0-beta", installerUrl: "https://cdn.example/v.deb" }, { kind: "current" }],
    [{ version: "0.8", installerUrl: "https://cdn.example/v.deb" }, { kind: "current" }],
    [
      { version: "0.9.0", installerUrl: "http://cdn.example/v.deb" },
      {
        kind: "failed",
        text: "Não foi possível consultar atualizações: O manifesto de atualização está incompleto.",
      },
    ],
    [
      "[1]",
      {
        kind: "failed",
        text: "Não foi possível consultar atualizações: O manifesto de atualização está inválido.",
      },
    ],
    [
      "not json",
      {
        kind: "failed",
        text: "Não foi possível consultar atualizações: O manifesto de atualização está inválido.",
      },
    ],
  ])("manifest %j gives %j", async (body, expected) => {
    const result = await checkOnRequest(
      "0.8.8",
      "https://updates.example/downloads/latest.json",
      manifest(body),
    );
    expect(result).toMatchObject(expected);
    if (result.kind === "offer") expect(result.offer.installerUrl).toMatch(/^https:\/\//);
  });

  it("reads a newer version even when its start-up notice was dismissed", async () => {
    localStorage.setItem("ruvo-studio-dismissed-update:0.9.0", "1");
    const result = await checkOnRequest(
      "0.8.8",
      "https://u.example/downloads/latest.json",
      manifest({ version: "0.9.0", installerUrl: "https://u.example/v.deb" }),
    );
    expect(result).toMatchObject({ kind: "offer", offer: { version: "0.9.0" } });
  });
});

describe("font scale", () => {
  it.each([
    ['{"fontScale":1.46}', 1.4],
    ['{"fontScale":0.74}', 0.8],
    ['{"fontScale":"1.2"}', 1],
    ['{"fontScale":-1}', 0.8],
    ["{nope", 1],
  ])("stored %s reads as %s", (stored, scale) => {
    const store = memoryStore();
    store.data.set(KEY_UI_PREFERENCES, stored);
    expect(new Appearance({ store, apply: () => {} }).fontScale.get()).toBe(scale);
  });

  it("steps by 0.1 within 0.8..1.4, applies and writes each change, and keeps working when writes throw", () => {
    const applied: number[] = [];
    const store = memoryStore();
    const a = new Appearance({ store, apply: (s) => applied.push(s) });
    for (let i = 0; i < 8; i++) a.step(1);
    expect(a.fontScale.get()).toBe(1.4);
    expect(JSON.parse(store.data.get(KEY_UI_PREFERENCES)!)).toEqual({ fontScale: 1.4 });
    for (let i = 0; i < 9; i++) a.step(-1);
    expect(a.fontScale.get()).toBe(0.8);
    a.reset();
    expect(applied.slice(0, 4)).toEqual([1.1, 1.2, 1.3, 1.4]);
    expect(applied.at(-1)).toBe(1);
    const failing = new Appearance({ store: memoryStore(true), apply: () => {} });
    failing.step(1);
    expect(failing.fontScale.get()).toBe(1.1);
  });
});

describe("phone access preference (companion)", () => {
  it("reads the mode, saves it, and offers a retry after a failed read", async () => {
    let fail = true;
    const read = vi.fn(async () => {
      if (fail) throw new Error("O companion respondeu com HTTP 500.");
      return "view";
    });
    const save = vi.fn(async (mode: string) => ({ mode }));
    const c = new CollabPreference({ read, save });
    await c.read("/bin/ruvo");
    expect(c.state.get()).toMatchObject({
      phase: "failed",
      readFailed: true,
      error: "O companion respondeu com HTTP 500.",
    });
    fail = false;
    await c.read(null);
    expect(c.state.get()).toMatchObject({ phase: "ready", mode: "view" });
    c.choose("control");
    await c.save(null);
    expect(save).toHaveBeenCalledWith("control", null);
    expect(c.state.get()).toMatchObject({ phase: "saved", mode: "control" });
  });
});

describe("hub view", () => {
  function props(over: Partial<SettingsHubProps> = {}): SettingsHubProps {
    return {
      hub: new SettingsHubController(),
      models: [],
      binary: "/usr/bin/ruvo",
      connected: false,
      routingOn: false,
      desktop: true,
      dialogs: new Set(["appearance"]),
      verifyBinary: async () => "Ruvo encontrado",
      backup: () => {},
      restore: () => {},
      feedbackConfigured: false,
      update: { manifestUrl: "", fetch: vi.fn(), openUrl: async () => {}, blockedTabText: "x" },
      returnFocus: () => null,
      ...over,
    };
  }

  it("opens on the first category, keeps the last one, closes on Escape and gives focus back", async () => {
    const p = props();
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const m = mount(<SettingsHub {...p} />);
    act(() => p.hub.open());
    await flush();
    expect(m.root.querySelector("[aria-selected='true']")!.textContent).toBe("Geral");
    expect(m.text()).toContain("Conecte o Ruvo para carregar os providers.");
    act(() => m.button("Sobre o Velmo").click());
    act(() => {
      m.root
        .querySelector(".modal")!
        .dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(m.root.querySelector(".modal")).toBeNull();
    expect(document.activeElement).toBe(opener);
    act(() => p.hub.open());
    expect(m.root.querySelector("[aria-selected='true']")!.textContent).toBe("Sobre o Velmo");
  });

  it("shows the about page's text without an update address and fetches nothing", async () => {
    const p = props();
    p.hub.choose("about");
    const m = mount(<SettingsHub {...p} />);
    act(() => p.hub.open());
    expect(m.text()).toMatch(/v0\.8\.8/);
    expect(m.text()).toMatch(/[0-9a-f]{10} · Desktop/);
    expect(m.text()).toMatch(/Compilada em .+\./);
    act(() => m.button("Verificar atualização").click());
    await flush();
    expect(m.text()).toContain(
      "Não foi possível consultar atualizações: nenhum endereço de atualização foi configurado nesta compilação.",
    );
    expect(p.update.fetch).not.toHaveBeenCalled();
  });

  it.each([
    [{ connected: true, binary: "/usr/bin/ruvo" }, true],
    [{ connected: false, binary: "   " }, true],
    [{ connected: false, binary: "/usr/bin/ruvo" }, false],
  ])("Verificar with %j is disabled: %s", (over, disabled) => {
    const p = props(over);
    p.hub.choose("connection");
    const m = mount(<SettingsHub {...p} />);
    act(() => p.hub.open());
    expect(m.button("Verificar").disabled).toBe(disabled);
    expect((m.root.querySelector("#velmo-binary") as HTMLInputElement).disabled).toBe(
      over.connected,
    );
  });

  it("shows only buttons of dialogs that exist; one hands over to its dialog, closing the hub", () => {
    const p = props();
    p.hub.choose("integrations");
    const m = mount(<SettingsHub {...p} />);
    act(() => p.hub.open());
    expect(
      [...m.root.querySelectorAll(".settings__tools button")].map((b) => b.textContent),
    ).toEqual(["Aparência"]);
    act(() => m.button("Aparência").click());
    expect(p.hub.state.get()).toMatchObject({ open: false, dialog: "appearance" });
  });

  it("a dialog opened from the hub leads back to it on close, its button focused; one opened elsewhere does not", async () => {
    const p = props({ dialogs: new Set(["appearance", "routing"]) });
    p.hub.choose("integrations");
    const m = mount(<SettingsHub {...p} />);
    act(() => p.hub.open());
    act(() => m.button("Aparência").click());
    expect(m.root.querySelector(".modal")).toBeNull();
    act(() => p.hub.closeDialog());
    await flush();
    expect(p.hub.state.get()).toMatchObject({ open: true, dialog: null, category: "integrations" });
    expect(document.activeElement).toBe(m.button("Aparência"));
    act(() => p.hub.choose("general"));
    act(() => m.button("Configurar").click());
    act(() => p.hub.closeDialog());
    await flush();
    expect(document.activeElement).toBe(m.button("Configurar"));
    act(() => p.hub.close());
    act(() => p.hub.openDialog("routing"));
    act(() => p.hub.closeDialog());
    expect(p.hub.state.get()).toMatchObject({ open: false, dialog: null });
    expect(m.root.querySelector(".modal")).toBeNull();
  });

  it("says the feedback address is missing only when it is", () => {
    for (const configured of [false, true]) {
      const p = props({ feedbackConfigured: configured });
      p.hub.choose("privacy");
      const m = mount(<SettingsHub {...p} />);
      act(() => p.hub.open());
      expect(
        m.text().includes("O recebimento ainda não está configurado para esta instalação."),
      ).toBe(!configured);
      m.unmount();
    }
  });
});
