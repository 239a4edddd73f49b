// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import {
  ConnectionCard,
  shownDetail,
  type ConnectionCardProps,
} from "../../src/settings/connection/ConnectionCard";
import { installFailure, installLabel, runInstall } from "../../src/settings/connection/install";
import { flush, mount } from "../shell/dom";
import { connectReady, harness } from "../session/harness";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("install progress label", () => {
  const cases: [unknown, string][] = [
    [null, "Instalando Ruvo…"],
    [{ stage: "checking" }, "Verificando release…"],
    [{ stage: "verifying" }, "Validando binário…"],
    [{ stage: "installing" }, "Instalando binário…"],
    [{ stage: "done" }, "Ruvo instalado"],
    [{ stage: "downloading", downloadedBytes: 1, totalBytes: 3 }, "Baixando Ruvo… 33%"],
    [{ stage: "downloading", downloadedBytes: 900, totalBytes: 300 }, "Baixando Ruvo… 100%"],
    [{ stage: "downloading", downloadedBytes: 5, totalBytes: null }, "Baixando Ruvo…"],
  ];
  it.each(cases)("%j reads %s", (progress, label) => {
    const p = progress as {
      stage: string;
      downloadedBytes?: number;
      totalBytes?: number | null;
    } | null;
    expect(
      installLabel(
        p && {
          message: "",
          downloadedBytes: p.downloadedBytes ?? null,
          totalBytes: p.totalBytes ?? null,
          stage: p.stage,
        },
      ),
    ).toBe(label);
  });

  it("fails with the probe's error or the no-binary text", async () => {
    await expect(
      runInstall(
        async () => ({ available: false, binary: null, error: "sem rede" }),
        () => {},
      ),
    ).rejects.toThrow("sem rede");
    await expect(
      runInstall(
        async () => ({ available: true, binary: "" }),
        () => {},
      ),
    ).rejects.toThrow("A instalação terminou sem um binário válido.");
  });
});

const noop = async () => {};

// The card over the harness's controller, with a session and no-op actions unless `props` says.
const mountCard = (h: ReturnType<typeof harness>, props: Partial<ConnectionCardProps> = {}) =>
  mount(
    <ConnectionCard
      controller={h.controller}
      desktop={true}
      hasSession={true}
      saveNow={noop}
      reconnect={noop}
      install={async () => null}
      onClose={() => {}}
      {...props}
    />,
  );

describe("connection card", () => {
  it("installs a missing agent with its progress, then probes the installed path", async () => {
    const h = harness();
    h.state.set((s) => ({
      ...s,
      isBooting: false,
      status: "erro",
      statusDetail: "Ruvo não encontrado. procurei em /usr/bin",
    }));
    let report!: (p: unknown) => void;
    let finish!: (v: unknown) => void;
    const view = mountCard(h, {
      install: (onProgress) => {
        report = onProgress;
        return new Promise((r) => (finish = r));
      },
    });
    expect(view.text()).toContain("Atenção · local");
    expect(view.text()).toContain(
      "Ruvo não encontrado. Instale-o ou informe o caminho em Conexão avançada.",
    );
    expect(view.text()).toContain("Detalhes técnicos");
    act(() => view.button("Instalar Ruvo").click());
    expect(view.button("Verificando release…").disabled).toBe(true);
    act(() => report({ stage: "downloading", downloadedBytes: 50, totalBytes: 200 }));
    expect(view.button("Baixando Ruvo… 25%")).toBeTruthy();
    await act(async () =>
      finish({
        available: true,
        binary: "/opt/ruvo",
        version: "ruvo/2.0.0",
        currentDir: "/",
        error: null,
      }),
    );
    await flush();
    const probes = h.commands("probe_ruvo");
    expect(probes.at(-1)?.args).toEqual({ binary: "/opt/ruvo" });
  });

  // The card shows a verified path in the render that shows its result; an edit the user makes
  // after that render stays, however late the page's effects run (a busy machine).
  it("keeps an edit of the path made right after the verified path showed", async () => {
    const h = harness();
    h.state.set((s) => ({ ...s, isBooting: false, status: "erro" }));
    const view = mountCard(h);
    const field = view.root.querySelector<HTMLInputElement>(".connection-card__advanced input")!;
    h.state.set((s) => ({ ...s, binary: "/x/nao-existe", statusDetail: "Ruvo não encontrado." }));
    // The render with the new path, and nothing that waits for a frame.
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(view.text()).toContain("Ruvo não encontrado.");
    expect(field.value).toBe("/x/nao-existe");
    field.value = "/opt/ruvo";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await flush();
    await new Promise((r) => setTimeout(r, 150));
    await flush();
    expect(field.value).toBe("/opt/ruvo");
    act(() => view.button("Verificar").click());
    await flush();
    expect(h.commands("probe_ruvo").at(-1)?.args).toEqual({ binary: "/opt/ruvo" });
  });

  it("ends a connected session after saving, and refuses while a goal runs", async () => {
    const h = harness();
    await connectReady(h);
    h.state.set((s) => ({ ...s, isBooting: false }));
    let goal = true;
    let saved = 0;
    const view = mountCard(h, {
      goalRunning: () => goal,
      saveNow: async () => void saved++,
    });
    expect(view.text()).toContain("Pronto · local");
    act(() => view.button("Encerrar sessão").click());
    await flush();
    expect(view.text()).toContain("Há um objetivo em execução.");
    goal = false;
    act(() => view.button("Encerrar sessão").click());
    await flush();
    expect(saved).toBe(1);
    expect(h.commands("stop_ruvo_session")).toHaveLength(1);
    expect(h.controller.snapshot.status).toBe("desconectado");
    h.controller.dispose();
  });
});

describe("the path field", () => {
  it("checks the typed path on Enter and keeps the focus in the card once the check connects, where Escape closes it", async () => {
    const h = harness();
    h.state.set((s) => ({ ...s, isBooting: false, status: "desconectado" }));
    let closed = 0;
    const view = mountCard(h, { onClose: () => void closed++, aim: "path" });
    const field = view.root.querySelector<HTMLInputElement>(".connection-card__advanced input")!;
    expect(document.activeElement).toBe(field);
    const press = (el: Element, key: string) =>
      act(() => {
        el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      });
    act(() => {
      field.value = "/opt/ruvo";
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    press(field, "Enter");
    await flush();
    expect(h.commands("probe_ruvo").at(-1)?.args).toEqual({ binary: "/opt/ruvo" });
    expect(closed).toBe(0);
    // The check found the agent and the session connected: the field is locked under the focus.
    await act(async () => void (await connectReady(h)));
    expect(field.disabled).toBe(true);
    const at = document.activeElement as HTMLButtonElement;
    expect(view.root.querySelector(".connection-card")!.contains(at)).toBe(true);
    expect(at.disabled).toBeFalsy();
    press(at, "Escape");
    expect(closed).toBe(1);
    h.controller.dispose();
  });
});

describe("the card's status text", () => {
  const discovery =
    "Ruvo não encontrado. Instale @ruvoline/zu-coding-agent ou informe o caminho do binário. não foi possível executar ruvo: ruvo: programa não encontrado no PATH";
  it.each([
    [discovery, "Ruvo não encontrado. Instale-o ou informe o caminho em Conexão avançada."],
    [`Ruvo não encontrado em /x/a.b. ${discovery}`, "Ruvo não encontrado em /x/a.b."],
    ["ruvo/1.0. Pronto para conectar.", "ruvo/1.0. Pronto para conectar."],
    // A failure's status detail is shown as it is.
    [
      "Falha ao carregar a sessão: get_messages: unknown command",
      "Falha ao carregar a sessão: get_messages: unknown command",
    ],
  ])("%s", (detail, shown) => expect(shownDetail(detail)).toBe(shown));
});

describe("an install failure as the user reads it", () => {
  it.each([
    [
      "não foi possível consultar o release oficial do Ruvo: não foi possível resolver o nome do servidor",
      "Não foi possível consultar o release oficial do Ruvo.",
      "não foi possível consultar o release oficial do Ruvo: não foi possível resolver o nome do servidor",
    ],
    [
      "a verificação SHA-256 do Ruvo falhou; o arquivo não foi instalado",
      "A verificação SHA-256 do Ruvo falhou; o arquivo não foi instalado.",
      null,
    ],
    ["", "Não foi possível instalar o Ruvo.", null],
  ])("%s", (raw, sentence, detail) => expect(installFailure(raw)).toEqual({ sentence, detail }));
});
