// @vitest-environment happy-dom
// @module-tag heavy
import { describe, expect, it } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { ConversationDisplay } from "../../src/display";
import { loadHighlighter } from "../../src/highlight";
import type { AgentMessage } from "../../src/messages";
import { REPLIES } from "../markdown/replies";
import { flush, mount } from "../shell/dom";

const before: AgentMessage[] = Array.from({ length: 6 }, (_, i) => ({
  role: i % 2 ? "assistant" : "user",
  content: `m${i} com **marca**`,
  entryId: `e${i}`,
}));

const view = (text: string, streaming: boolean) => (
  <ConversationDisplay
    messages={[
      ...before,
      { role: "user", content: "pergunta" },
      { role: "assistant", content: text },
    ]}
    streaming={streaming}
    connected
  />
);

// Highlighting lands after a render, from the lazily loaded chunk.
async function settled(root: HTMLElement): Promise<string> {
  await loadHighlighter();
  for (let i = 0; i < 3; i++) await flush();
  return root.innerHTML;
}

// The table's replies, and long ones made of them: past the streaming fold (head and tail) and
// past the finished fold (head and its button).
const long = (n: number) => {
  let text = "";
  for (let i = 0; text.length < n; i++) text += `${REPLIES[i % REPLIES.length][1]}\n\n`;
  return text;
};
const CASES: [string, string, number][] = [
  ...REPLIES.map(([name, text]): [string, string, number] => [name, text, 3]),
  ["a reply past the streaming fold", long(10_500), 97],
  ["a reply past the finished fold", long(14_000), 211],
];

describe("a streamed reply", () => {
  it.each(CASES)("%s ends as the same DOM as drawing it whole", async (_name, reply, step) => {
    const streamed = mount(view("", true));
    for (let end = step; end < reply.length; end += step) {
      act(() => render(view(reply.slice(0, end), true), streamed.root));
    }
    act(() => render(view(reply, true), streamed.root));
    act(() => render(view(reply, false), streamed.root));
    const once = mount(view(reply, false));
    expect(await settled(streamed.root)).toBe(await settled(once.root));
    streamed.unmount();
    once.unmount();
  });

  it("highlights a code block once it closes, not while it grows", async () => {
    const open = "Antes\n\n```ts\nconst a = 1;\nconst b = 2;";
    const m = mount(view(open, true));
    await settled(m.root);
    const last = () => m.root.querySelector(".conv-live .md > :last-child")!;
    expect(last().querySelector("code.hljs")).toBeNull();
    expect(last().textContent).toContain("const b = 2;");
    act(() => render(view(`${open}\n\`\`\`\n\nDepois`, true), m.root));
    await settled(m.root);
    expect(m.root.querySelector(".conv-live code.hljs")?.textContent).toContain("const b = 2;");
    m.unmount();
  });

  // The page's spinners hold still while the mark is on (display.css): it must go when the reply ends.
  it("marks the page while a reply grows in it, and only then", () => {
    const marked = () => document.documentElement.classList.contains("conv-streaming");
    const m = mount(view("Começo", true));
    expect(marked()).toBe(true);
    act(() => render(view("Começo e fim", false), m.root));
    expect(marked()).toBe(false);
    const asking = [...before, { role: "user", content: "outra" } as AgentMessage];
    act(() => render(<ConversationDisplay messages={asking} streaming connected />, m.root));
    expect(marked()).toBe(false);
    act(() => render(view("De novo", true), m.root));
    m.unmount();
    expect(marked()).toBe(false);
  });
});
