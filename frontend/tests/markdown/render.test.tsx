// @vitest-environment happy-dom
// @module-tag heavy
import { render } from "preact";
import { act } from "preact/test-utils";
import { describe, expect, it, vi } from "vitest";
import { loadHighlighter } from "../../src/highlight";
import { Markdown } from "../../src/markdown";
import { flush, mount, PAGE_WAIT } from "../shell/dom";

const ALLOWED = new Set(
  "div p h1 h2 h3 h4 h5 h6 ul ol li blockquote br pre code table thead tbody tr th td strong em del a button span".split(
    " ",
  ),
);

describe("markdown rendering", () => {
  it("builds only elements of its set from hostile text", async () => {
    const hostile = [
      "<script>alert(1)</script> <img src=x onerror=alert(1)>",
      '[x](javascript:alert(1)) [y](data:text/html,hi) <a href="javascript:x">a</a>',
      "**<iframe src=//evil>** ~~<svg onload=alert(1)>~~ `<b>code</b>`",
      "| <style>*{}</style> | b |",
      "|---|---|",
      '| <object> | [ok](https://ok.example/"onmouseover="x) |',
      "```html",
      "<script>alert('in code')</script>",
      "```",
      "```",
      "<img src=x onerror=alert(2)>",
      "```",
      "> <form><input></form>",
      "- <marquee>x</marquee>",
      "**".repeat(200) + "*~~".repeat(200),
    ].join("\n");
    await loadHighlighter();
    const m = mount(<Markdown text={hostile} />);
    await vi.waitFor(() => expect(m.root.querySelector("code.hljs")).not.toBeNull(), PAGE_WAIT);
    const tags = new Set([...m.root.querySelectorAll("*")].map((e) => e.tagName.toLowerCase()));
    for (const t of tags) expect(ALLOWED).toContain(t);
    for (const a of m.root.querySelectorAll("a"))
      expect(a.getAttribute("href")).toMatch(/^https?:\/\//);
    for (const e of m.root.querySelectorAll("*")) {
      for (const attr of e.getAttributeNames()) expect(attr).not.toMatch(/^on/);
    }
    // The highlighted block is escaped by the highlighter: its script is text.
    expect(m.text()).toContain("<script>alert('in code')</script>");
    m.unmount();
  });

  it("draws a streamed code block highlighted in the update that closes it", async () => {
    await loadHighlighter();
    const m = mount(<Markdown live text={"```js\nconst a = 1;"} />);
    expect(m.root.querySelector("code.hljs")).toBeNull();
    // The block is closed once text follows it: no second draw (after a promise) highlights it.
    act(() => render(<Markdown live text={"```js\nconst a = 1;\n```\n\nDepois"} />, m.root));
    expect(m.root.querySelector("code.hljs span.hljs-keyword")?.textContent).toBe("const");
    m.unmount();
  });

  it("turns path spans into buttons and links into callbacks", () => {
    const onOpenPath = vi.fn();
    const onOpenLink = vi.fn();
    const m = mount(
      <Markdown
        text={"abra `src/a.ts:3` e [doc](https://d.example)"}
        onOpenPath={onOpenPath}
        onOpenLink={onOpenLink}
      />,
    );
    (m.root.querySelector("button.md-path") as HTMLButtonElement).click();
    (m.root.querySelector("a") as HTMLAnchorElement).click();
    expect(onOpenPath).toHaveBeenCalledWith("src/a.ts");
    expect(onOpenLink).toHaveBeenCalledWith("https://d.example/");
    m.unmount();
  });

  it("highlights a known language and copies the code", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(globalThis.navigator, "clipboard", {
      value: { writeText },
      configurable: true,
    });
    await loadHighlighter();
    const m = mount(<Markdown text={"```js\nconst a = 1;\n```"} />);
    await vi.waitFor(
      () => expect(m.root.querySelector("code.hljs span.hljs-keyword")).not.toBeNull(),
      PAGE_WAIT,
    );
    expect(m.root.querySelector(".md-code-lang")?.textContent).toBe("js");
    m.button("Copiar código").click();
    await flush();
    expect(writeText).toHaveBeenCalledWith("const a = 1;");
    expect(m.text()).toContain("Copiado");
    m.unmount();
  });
});
