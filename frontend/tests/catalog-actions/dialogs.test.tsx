// @vitest-environment happy-dom
// @module-tag heavy
import { act } from "preact/test-utils";
import { afterEach, describe, expect, test } from "vitest";
import { DialogHost, DialogLayer } from "../../src/catalog-actions/Dialogs";
import { flush, mount } from "../shell/dom";

afterEach(() => {
  document.body.innerHTML = "";
});

const PROMPT = {
  title: "Renomear sessão",
  description: "d",
  label: "Título da sessão",
  initialValue: "  velho  ",
  confirmLabel: "Salvar título",
};

function setInput(input: HTMLInputElement, value: string) {
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("themed dialogs", () => {
  test("a prompt yields the raw text; its confirm stays disabled while the trimmed input is empty", async () => {
    const opener = document.createElement("button");
    document.body.appendChild(opener);
    opener.focus();
    const host = new DialogHost();
    const view = mount(<DialogLayer host={host} />);
    let answer: Promise<string | null>;
    act(() => void (answer = host.prompt(PROMPT)));
    expect(view.text()).toContain("VELMO");
    const input = view.root.querySelector("input")!;
    expect(input.maxLength).toBe(2000);
    expect(document.activeElement).toBe(input);
    setInput(input, "   ");
    expect(view.button("Salvar título").disabled).toBe(true);
    setInput(input, " novo ");
    act(() => view.button("Salvar título").click());
    expect(await answer!).toBe(" novo ");
    await flush();
    expect(view.root.querySelector(".modal")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  test.each([
    [
      "Escape",
      (root: HTMLElement) =>
        root
          .querySelector(".modal")!
          .dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
    ],
    [
      "the close button",
      (root: HTMLElement) => (root.querySelector(".modal__close") as HTMLButtonElement).click(),
    ],
    [
      "a click outside",
      (root: HTMLElement) =>
        root
          .querySelector(".modal-backdrop")!
          .dispatchEvent(new MouseEvent("mousedown", { bubbles: true })),
    ],
    [
      "Cancelar",
      (root: HTMLElement) =>
        [...root.querySelectorAll("button")].find((b) => b.textContent === "Cancelar")!.click(),
    ],
  ])("%s dismisses: a prompt yields null, a confirmation false", async (_n, dismiss) => {
    const host = new DialogHost();
    const view = mount(<DialogLayer host={host} />);
    let p!: Promise<string | null>;
    act(() => void (p = host.prompt(PROMPT)));
    act(() => dismiss(view.root));
    expect(await p).toBeNull();
    let c!: Promise<boolean>;
    act(
      () =>
        void (c = host.confirm({
          title: "Remover sessão do catálogo?",
          description: "x",
          confirmLabel: "Remover sessão",
          danger: true,
        })),
    );
    act(() => dismiss(view.root));
    expect(await c).toBe(false);
  });

  test("a confirmation is true only on its confirm button", async () => {
    const host = new DialogHost();
    const view = mount(<DialogLayer host={host} />);
    let c!: Promise<boolean>;
    act(
      () =>
        void (c = host.confirm({
          title: "Arquivar sessão?",
          description: "Deseja arquivar a sessão “A”?",
          confirmLabel: "Arquivar sessão",
        })),
    );
    expect(view.text()).toContain("Deseja arquivar a sessão “A”?");
    act(() => view.button("Arquivar sessão").click());
    expect(await c).toBe(true);
  });
});
