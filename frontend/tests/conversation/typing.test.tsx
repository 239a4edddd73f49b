// @vitest-environment happy-dom
// Typing into the composer redraws the composer alone: the conversation
// above it is not drawn again for a key.
import { h as jsx } from "preact";
import { act } from "preact/test-utils";
import { afterEach, expect, it, vi } from "vitest";
import { ConversationView } from "../../src/conversation/ConversationView";
import { mount } from "../shell/dom";
import { connectReady, harness } from "../session/harness";
import { pageServices } from "./page";

const drawn = vi.hoisted(() => ({ conversation: 0 }));
vi.mock("../../src/display", async (original) => {
  const m = await original<typeof import("../../src/display")>();
  return {
    ...m,
    ConversationDisplay: (props: Parameters<typeof m.ConversationDisplay>[0]) => {
      drawn.conversation++;
      return jsx(m.ConversationDisplay, props);
    },
  };
});

afterEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

it("a key redraws the composer, not the conversation", async () => {
  const h = harness();
  await connectReady(h);
  const opener = h.opener();
  opener.current.set({ sessionId: "s1", projectId: "p1", cwd: "/p" });
  const view = mount(
    <ConversationView
      controller={h.controller}
      opener={opener}
      hasSession={true}
      {...pageServices()}
    />,
  );
  const input = view.root.querySelector("textarea")!;
  const before = drawn.conversation;
  expect(before).toBeGreaterThan(0);
  let typed = "";
  for (const ch of "olá, mundo") {
    typed += ch;
    act(() => {
      input.value = typed;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent("keyup", { key: ch, bubbles: true }));
    });
    expect(input.value).toBe(typed);
  }
  expect(drawn.conversation).toBe(before);
  h.controller.dispose();
});
