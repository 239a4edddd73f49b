// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  startupUpdateOffer,
  UpdateBanner,
  UpdateNotice,
  type UpdateDeps,
} from "../../src/shell/UpdateNotice";
import { flush, mount } from "./dom";

const MANIFEST = "https://downloads.velmo.example/downloads/latest.json";

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

function deps(body: unknown, extra: Partial<UpdateDeps> = {}): UpdateDeps {
  return {
    installedVersion: async () => "0.8.8",
    manifestUrl: MANIFEST,
    fetch: async () => new Response(JSON.stringify(body)),
    openUrl: async () => {},
    ...extra,
  };
}

describe("update notice at start", () => {
  it("ignores every failure silently", async () => {
    await expect(
      startupUpdateOffer(deps({ version: "0.9.0", installerUrl: "http://x/" })),
    ).resolves.toBeNull();
    await expect(
      startupUpdateOffer(deps({}, { installedVersion: () => Promise.reject(new Error("x")) })),
    ).resolves.toBeNull();
    await expect(
      startupUpdateOffer(deps({}, { fetch: () => Promise.reject(new TypeError("offline")) })),
    ).resolves.toBeNull();
  });

  it("shows the banner, hides it on dismissal and does not offer that version again", async () => {
    const d = deps({ version: "0.9.0", installerUrl: "/i.deb" });
    const view = mount(<UpdateNotice enabled={true} deps={d} />);
    await flush();
    expect(view.root.querySelector("strong")?.textContent).toBe("Velmo 0.9.0 está disponível");
    expect(view.text()).toContain(
      "Baixe a versão atualizada para receber as melhorias mais recentes.",
    );
    expect(view.text()).not.toContain("Novidades");
    act(() => view.button("Dispensar aviso de atualização").click());
    expect(view.text()).toBe("");
    expect(localStorage.getItem("ruvo-studio-dismissed-update:0.9.0")).toBe("1");
    const again = mount(<UpdateNotice enabled={true} deps={d} />);
    await flush();
    expect(again.text()).toBe("");
    await expect(
      startupUpdateOffer(deps({ version: "0.9.1", installerUrl: "/i.deb" })),
    ).resolves.toMatchObject({ version: "0.9.1" });
  });

  it("asks nothing when the build has no update feed", async () => {
    const installedVersion = vi.fn(async () => "0.8.8");
    await expect(
      startupUpdateOffer(deps({}, { manifestUrl: "", installedVersion })),
    ).resolves.toBeNull();
    expect(installedVersion).not.toHaveBeenCalled();
  });

  it("does not check outside the desktop window", async () => {
    const fetch = vi.fn();
    mount(<UpdateNotice enabled={false} deps={deps({}, { fetch })} />);
    await flush();
    expect(fetch).not.toHaveBeenCalled();
  });

  it("opens the installer, disabling both buttons meanwhile, and reports the outcome", async () => {
    let release: () => void = () => {};
    const openUrl = vi.fn(() => new Promise<void>((r) => (release = r)));
    const offer = {
      version: "0.9.0",
      installerUrl: "https://x.dev/i.deb",
      releaseNotesUrl: "https://x.dev/notes",
    };
    const view = mount(<UpdateBanner offer={offer} openUrl={openUrl} onDismiss={() => {}} />);
    act(() => view.button("Baixar atualização").click());
    expect(view.button("Abrindo navegador…").disabled).toBe(true);
    expect(view.button("Novidades").disabled).toBe(true);
    await act(async () => release());
    await flush();
    expect(openUrl).toHaveBeenCalledWith("https://x.dev/i.deb");
    expect(view.text()).toContain(
      "Link aberto no navegador padrão. Confira a janela para continuar.",
    );

    const failing = mount(
      <UpdateBanner
        offer={offer}
        openUrl={() => Promise.reject(new Error("sem navegador"))}
        onDismiss={() => {}}
      />,
    );
    await act(async () => failing.button("Novidades").click());
    await flush();
    expect(failing.text()).toContain(
      "Não foi possível abrir o navegador para baixar: sem navegador",
    );

    const bad = mount(
      <UpdateBanner
        offer={{ version: "0.9.0", installerUrl: "http://x.dev/i" }}
        openUrl={openUrl}
        onDismiss={() => {}}
      />,
    );
    act(() => bad.button("Baixar atualização").click());
    expect(bad.text()).toContain("O link de atualização não é um endereço HTTPS válido.");
    expect(openUrl).toHaveBeenCalledTimes(1);
  });
});
