// @vitest-environment happy-dom
import { act } from "preact/test-utils";
import { afterEach, expect, test } from "vitest";
import type { ProviderLoginStatus } from "../../src/logins/commands";
import { LoginController } from "../../src/logins/controller";
import { LoginDialog } from "../../src/logins/LoginDialog";
import { flush, mount } from "../shell/dom";

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

test("the output shows as text, https links become buttons, the answer is sent as typed and cleared", async () => {
  const sent: string[] = [];
  const opened: string[] = [];
  const status = (output: string): ProviderLoginStatus => ({
    id: "L1",
    output,
    done: false,
    success: false,
  });
  const login = new LoginController({
    start: async () =>
      status(
        '<img src=x onerror="alert(1)"> javascript:alert(1) http://plain.example https://auth.example/dev.',
      ),
    status: async () => status(""),
    input: async (_id, v) => (sent.push(v), status("[credencial ocultada]")),
    cancel: async () => null,
    refreshModels: () => {},
    setTimer: () => 0,
    clearTimer: () => {},
  });
  const v = mount(
    <LoginDialog login={login} openUrl={(u) => void opened.push(u)} onClose={() => {}} />,
  );
  await act(async () => v.button("Iniciar login").click());
  await flush();
  expect(v.root.ownerDocument.querySelector("img")).toBeNull();
  expect(v.root.querySelector(".login-dialog__output")!.textContent).toContain(
    '<img src=x onerror="alert(1)">',
  );
  const links = [...v.root.querySelectorAll(".login-dialog__link")] as HTMLButtonElement[];
  expect(links).toHaveLength(1);
  act(() => links[0]!.click());
  expect(opened).toEqual(["https://auth.example/dev"]);
  expect(v.root.querySelector("select")!.disabled).toBe(true);
  const field = v.root.querySelector<HTMLInputElement>("input[type=password]")!;
  expect(field.getAttribute("autocomplete")).toBe("off");
  act(() => {
    field.value = " segredo-123 ";
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => v.button("Enviar ao login do Ruvo").click());
  await flush();
  expect(sent).toEqual([" segredo-123 "]);
  expect(field.value).toBe("");
  expect(v.text()).toContain("[credencial ocultada]");
  expect(v.text()).not.toContain("segredo-123");
  expect(JSON.stringify({ ...localStorage })).not.toContain("segredo");
  expect(v.button("Conectar outra conta")).toBeTruthy();
});
