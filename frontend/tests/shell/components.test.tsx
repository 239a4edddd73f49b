// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "../../src/shell/CrashScreen";
import { UiFailures } from "../../src/shell/errorReports";
import { installGlobalErrorHooks } from "../../src/shell/globalHooks";
import { FeedbackCenter } from "../../src/shell/feedback";
import { ActionErrorBanner, FeedbackStrip } from "../../src/shell/Feedback";
import { SessionFailureBanner } from "../../src/shell/SessionFailureBanner";
import { StatusBar } from "../../src/shell/StatusBar";
import { flush, mount } from "./dom";

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

describe("crash screen and error hooks", () => {
  function Broken(): never {
    throw new Error("boom");
  }

  it("replaces the page when rendering throws, reports it, and reloads on the button", () => {
    const reports: [unknown, string][] = [];
    const failures = new UiFailures();
    failures.setSink((e, c) => reports.push([e, c]));
    const onReload = vi.fn();
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const view = mount(
      <ErrorBoundary failures={failures} onReload={onReload}>
        <p>antes</p>
        <Broken />
      </ErrorBoundary>,
    );
    consoleError.mockRestore();
    expect(view.text()).toBe(
      "VELMOA interface encontrou um problemaRecarregue a página para continuar. Se o envio automático estiver ativado, o Velmo guardou um diagnóstico técnico redigido.Recarregar",
    );
    expect(view.text()).not.toContain("boom");
    expect(reports).toHaveLength(1);
    expect(reports[0][1]).toBe("falha ao renderizar a interface");
    view.button("Recarregar").click();
    expect(onReload).toHaveBeenCalledTimes(1);
  });

  it("sends page errors and unhandled rejections with their contexts, also those before a sink exists", () => {
    const failures = new UiFailures();
    const undo = installGlobalErrorHooks(failures, window);
    window.dispatchEvent(new ErrorEvent("error", { error: new Error("cedo"), message: "cedo" }));
    const reports: string[] = [];
    failures.setSink((e, c) => reports.push(`${c}: ${(e as Error).message}`));
    const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
    rejection.reason = new Error("tarde");
    window.dispatchEvent(rejection);
    undo();
    window.dispatchEvent(
      new ErrorEvent("error", { error: new Error("depois"), message: "depois" }),
    );
    expect(reports).toEqual(["erro de interface: cedo", "operação assíncrona: tarde"]);
  });

  it("reports nothing while the page is being left, and reports again once it is shown from the cache", () => {
    const failures = new UiFailures();
    const undo = installGlobalErrorHooks(failures, window);
    const reports: string[] = [];
    failures.setSink((e, c) => reports.push(`${c}: ${(e as Error).message}`));
    const reject = (message: string) => {
      const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
      rejection.reason = new Error(message);
      window.dispatchEvent(rejection);
    };
    window.dispatchEvent(new Event("pagehide"));
    reject("Importing a module script failed.");
    const pageshow = (persisted: boolean) => Object.assign(new Event("pageshow"), { persisted });
    window.dispatchEvent(pageshow(false));
    reject("still leaving");
    window.dispatchEvent(pageshow(true));
    reject("de volta");
    // A "beforeunload" with no page left after it: reports come back after a while.
    vi.useFakeTimers();
    try {
      window.dispatchEvent(new Event("beforeunload"));
      reject("saindo");
      vi.advanceTimersByTime(5_000);
      reject("ficou");
      window.dispatchEvent(new Event("beforeunload"));
      window.dispatchEvent(new Event("pagehide"));
      vi.advanceTimersByTime(10_000);
      reject("saiu");
    } finally {
      vi.useRealTimers();
    }
    undo();
    expect(reports).toEqual(["operação assíncrona: de volta", "operação assíncrona: ficou"]);
  });
});

describe("operation feedback", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a success goes after 8 s, a warning after 12 s; a new one replaces the old with its own timer", () => {
    const c = new FeedbackCenter();
    c.show("success", "Salvo");
    vi.advanceTimersByTime(7_999);
    expect(c.store.get().feedback?.message).toBe("Salvo");
    vi.advanceTimersByTime(1);
    expect(c.store.get().feedback).toBeNull();

    c.show("success", "primeiro");
    vi.advanceTimersByTime(5_000);
    c.show("warning", "segundo");
    vi.advanceTimersByTime(11_999);
    expect(c.store.get().feedback).toEqual({ kind: "warning", message: "segundo" });
    vi.advanceTimersByTime(1);
    expect(c.store.get().feedback).toBeNull();
  });

  it("the strip and the action error each dismiss on their own button; the action error also ends with the next action", () => {
    const c = new FeedbackCenter();
    const view = mount(
      <>
        <ActionErrorBanner center={c} />
        <FeedbackStrip center={c} />
      </>,
    );
    act(() => {
      c.show("warning", "Atenção");
      c.failAction("não foi possível salvar: disco cheio");
    });
    expect(view.text()).toBe(
      "Ação não concluídanão foi possível salvar: disco cheioDispensarAtençãoDispensar",
    );
    act(() => (view.root.querySelector(".feedback-strip button") as HTMLButtonElement).click());
    vi.advanceTimersByTime(60_000);
    act(() => {});
    expect(view.text()).toBe("Ação não concluídanão foi possível salvar: disco cheioDispensar");
    act(() => (view.root.querySelector(".action-error button") as HTMLButtonElement).click());
    expect(view.text()).toBe("");
    act(() => c.failAction("outra falha"));
    act(() => c.beginAction());
    expect(view.text()).toBe("");
  });
});

describe("status bar and failure banner", () => {
  it("shows the agent, connection, sync, context, warnings and version stamp", () => {
    const view = mount(
      <StatusBar
        desktop={false}
        agentStatus="pronto"
        agentPath={null}
        companionBase="http://localhost:8787"
        sync={{ kind: "done", at: new Date(2026, 0, 1, 14, 5) }}
        contextPercent={42.25}
        warnings={1}
      />,
    );
    const spans = [...view.root.querySelectorAll(".status-bar__agent, span")] as HTMLElement[];
    expect(spans.map((s) => s.textContent)).toEqual([
      "Este PC · pronto",
      "Sincronizada às 14:05",
      "Contexto 42,3%",
      "1 aviso",
      expect.stringMatching(/^v0\.8\.8 · [0-9a-f]{10}$/),
    ]);
    expect(spans[0].title).toBe("Companion local · http://localhost:8787");
    expect(spans[4].title).toMatch(/^Velmo v0\.8\.8 · [0-9a-f]{10} · build \d{4}-\d{2}-\d{2}T/);
  });

  it.each([
    [{ desktop: true, agentPath: null }, "Ruvo local · não detectado"],
    [{ desktop: true, agentPath: "/usr/local/bin/ruvo" }, "Ruvo local · /usr/local/bin/ruvo"],
  ])("desktop connection title %#", (p, title) => {
    const view = mount(
      <StatusBar
        {...p}
        agentStatus="x"
        companionBase=""
        sync={{ kind: "running" }}
        contextPercent={150}
        warnings={2}
      />,
    );
    const spans = [...view.root.querySelectorAll(".status-bar__agent, span")] as HTMLElement[];
    expect(spans[0].title).toBe(title);
    expect(spans.slice(1, 4).map((s) => s.textContent)).toEqual([
      "Sincronizando biblioteca…",
      "Contexto 100,0%",
      "2 avisos",
    ]);
  });

  it("shows the classification with cause and details, and warns when the history reload fails", async () => {
    const warn = vi.fn();
    const reconnect = vi.fn();
    const view = mount(
      <SessionFailureBanner
        statusDetail="Falha ao carregar a sessão: connect ECONNREFUSED"
        actions={{
          reloadHistory: () => Promise.reject(new Error("sem resposta")),
          reconnect,
          warn,
        }}
      />,
    );
    expect(view.root.querySelector("strong")?.textContent).toBe("Conexão local");
    expect(view.text()).toContain("Causa: connect ECONNREFUSED");
    expect(view.root.querySelector("details summary")?.textContent).toBe("Detalhes técnicos");
    expect(view.root.querySelector("details pre")?.textContent).toBe(
      "Falha ao carregar a sessão: connect ECONNREFUSED",
    );
    view.button("Tentar carregar novamente").click();
    await flush();
    expect(warn).toHaveBeenCalledWith("Não foi possível recuperar o histórico. sem resposta");
    view.button("Reconectar").click();
    expect(reconnect).toHaveBeenCalled();
    const plain = mount(<SessionFailureBanner statusDetail="x" />);
    expect(plain.root.querySelectorAll("button")).toHaveLength(0);
  });
});
