// Renders the markdown subset as Preact elements. Message text only ever
// becomes text nodes and attribute values; the highlighter's escaped output is
// the one HTML string inserted.
import { Component, Fragment, type JSX } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { loadedHighlighter, loadHighlighter, type Highlighted } from "../highlight";
import { parseBlocksFrom, parseInline, type Block, type Inline, type ParsedText } from "./parse";

export interface MarkdownActions {
  /** A code span that reads as a path was clicked (line suffix removed). */
  onOpenPath?: (path: string) => void;
  /** An http(s) link was clicked. Without it the link does nothing in the page. */
  onOpenLink?: (href: string) => void;
}

interface ClipboardLike {
  writeText(text: string): Promise<void>;
}

function pageClipboard(): ClipboardLike | null {
  const nav = (globalThis as { navigator?: { clipboard?: ClipboardLike } }).navigator;
  return nav?.clipboard ?? null;
}

function InlineNodes(props: { nodes: Inline[]; actions: MarkdownActions }): JSX.Element {
  const { actions } = props;
  return (
    <>
      {props.nodes.map((n, i) => {
        switch (n.kind) {
          case "text":
            return n.text;
          case "code":
            if (n.path !== null) {
              const path = n.path;
              return (
                <button
                  key={i}
                  type="button"
                  class="md-path"
                  title={path}
                  onClick={() => actions.onOpenPath?.(path)}
                >
                  <code>{n.text}</code>
                </button>
              );
            }
            return <code key={i}>{n.text}</code>;
          case "link":
            return (
              <a
                key={i}
                href={n.href}
                rel="noreferrer noopener"
                onClick={(e) => {
                  e.preventDefault();
                  actions.onOpenLink?.(n.href);
                }}
              >
                <InlineNodes nodes={n.children} actions={actions} />
              </a>
            );
          case "strong":
            return (
              <strong key={i}>
                <InlineNodes nodes={n.children} actions={actions} />
              </strong>
            );
          case "strike":
            return (
              <del key={i}>
                <InlineNodes nodes={n.children} actions={actions} />
              </del>
            );
          case "em":
            return (
              <em key={i}>
                <InlineNodes nodes={n.children} actions={actions} />
              </em>
            );
        }
      })}
    </>
  );
}

function Text(props: { text: string; actions: MarkdownActions }) {
  return <InlineNodes nodes={parseInline(props.text)} actions={props.actions} />;
}

/**
 * A code block: highlighted once the highlighter chunk has loaded, with a copy
 * button. A block still growing (`open`) shows plain: it is highlighted once,
 * when it closes, not on every streamed update. With the chunk loaded, the
 * block is highlighted as it is drawn: a streamed block that closes is drawn
 * highlighted in the same update, not in a second redraw of the window after it.
 */
export function CodeBlock(props: {
  code: string;
  lang: string;
  open?: boolean;
  clipboard?: ClipboardLike | null;
}) {
  const [highlighter, setHighlighter] = useState(loadedHighlighter);
  const [copy, setCopy] = useState<"idle" | "done" | "failed">("idle");
  const wanted = !props.open;
  useEffect(() => {
    if (!wanted || highlighter) return;
    let current = true;
    loadHighlighter()
      .then((m) => current && setHighlighter(() => m))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [wanted, highlighter]);
  const result = useMemo<Highlighted | null>(
    () => (wanted && highlighter ? highlighter.highlightCode(props.code, props.lang) : null),
    [wanted, highlighter, props.code, props.lang],
  );
  const label = result?.label ?? (props.lang.trim() || "código");
  const doCopy = async () => {
    try {
      const clipboard = props.clipboard === undefined ? pageClipboard() : props.clipboard;
      if (!clipboard) throw new Error("no clipboard");
      await clipboard.writeText(props.code);
      setCopy("done");
    } catch {
      setCopy("failed");
    }
  };
  return (
    <div class="md-code">
      <div class="md-code-bar">
        <span class="md-code-lang">{label}</span>
        <button type="button" class="md-code-copy" onClick={doCopy}>
          {copy === "done" ? "Copiado" : copy === "failed" ? "Falha ao copiar" : "Copiar código"}
        </button>
      </div>
      <pre>
        {result?.html != null ? (
          <code class="hljs" dangerouslySetInnerHTML={{ __html: result.html }} />
        ) : (
          <code>{props.code}</code>
        )}
      </pre>
    </div>
  );
}

function BlockNode(props: { block: Block; open: boolean; actions: MarkdownActions }): JSX.Element {
  const { block: b, actions } = props;
  switch (b.kind) {
    case "code":
      return <CodeBlock code={b.code} lang={b.lang} open={props.open} />;
    case "heading": {
      const H = `h${b.level}` as "h1";
      return (
        <H>
          <Text text={b.text} actions={actions} />
        </H>
      );
    }
    case "list": {
      const items = b.items.map((item, i) => (
        <li key={i}>
          <Text text={item} actions={actions} />
        </li>
      ));
      return b.ordered ? <ol>{items}</ol> : <ul>{items}</ul>;
    }
    case "quote":
      return (
        <blockquote>
          {b.lines.map((l, i) => (
            <Fragment key={i}>
              {i > 0 && <br />}
              <Text text={l} actions={actions} />
            </Fragment>
          ))}
        </blockquote>
      );
    case "table":
      return (
        <div class="md-table">
          <table>
            <thead>
              <tr>
                {b.header.map((c, i) => (
                  <th key={i} style={b.align[i] ? { textAlign: b.align[i]! } : undefined}>
                    <Text text={c} actions={actions} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {b.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((c, i) => (
                    <td key={i} style={b.align[i] ? { textAlign: b.align[i]! } : undefined}>
                      <Text text={c} actions={actions} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case "paragraph":
      return (
        <p>
          <Text text={b.lines.join("\n")} actions={actions} />
        </p>
      );
  }
}

// A block is drawn again only when its content changes: a streaming reply
// re-renders its growing last block, not everything before it.
interface MemoBlockProps {
  sig: string;
  block: Block;
  /** The last block of a text still growing. */
  open: boolean;
  actions: MarkdownActions;
}

class MemoBlock extends Component<MemoBlockProps> {
  override shouldComponentUpdate(next: MemoBlockProps): boolean {
    const a = this.props.actions;
    return (
      next.sig !== this.props.sig ||
      next.open !== this.props.open ||
      next.actions.onOpenPath !== a.onOpenPath ||
      next.actions.onOpenLink !== a.onOpenLink
    );
  }
  override render(): JSX.Element {
    return (
      <BlockNode block={this.props.block} open={this.props.open} actions={this.props.actions} />
    );
  }
}

type MarkdownProps = {
  text: string;
  /** The text is still growing (a streaming reply): its last code block is not highlighted yet. */
  live?: boolean;
} & MarkdownActions;

// A block's content signature, once per block object: a growing text keeps the
// objects of the blocks it did not parse again.
const signatures = new WeakMap<Block, string>();
function signature(b: Block): string {
  let sig = signatures.get(b);
  if (sig === undefined) {
    sig = JSON.stringify(b);
    signatures.set(b, sig);
  }
  return sig;
}

/**
 * The markdown subset of a message text. Drawn again only when the text or a
 * handler changes; a text that grows is parsed from its last blocks on, so a
 * streaming reply costs its tail, not its whole length, per update.
 */
export class Markdown extends Component<MarkdownProps> {
  private parsed: ParsedText | null = null;

  override shouldComponentUpdate(next: MarkdownProps): boolean {
    const a = this.props;
    return (
      next.text !== a.text ||
      !next.live !== !a.live ||
      next.onOpenPath !== a.onOpenPath ||
      next.onOpenLink !== a.onOpenLink
    );
  }

  override render(): JSX.Element {
    const props = this.props;
    this.parsed = parseBlocksFrom(this.parsed, props.text);
    const blocks = this.parsed.blocks;
    const actions: MarkdownActions = { onOpenPath: props.onOpenPath, onOpenLink: props.onOpenLink };
    const seen = new Map<string, number>();
    return (
      <div class="md">
        {blocks.map((b, i) => {
          // Keyed by content, so blocks keep their elements when earlier ones
          // appear or go (the sliding tail of a streaming reply).
          const sig = signature(b);
          const n = seen.get(sig) ?? 0;
          seen.set(sig, n + 1);
          // The block still growing keeps one key, so its elements are patched in place
          // rather than drawn anew on every update.
          const open = !!props.live && i === blocks.length - 1;
          return (
            <MemoBlock
              key={open ? `open:${i}` : `${n}:${sig}`}
              sig={sig}
              block={b}
              open={open}
              actions={actions}
            />
          );
        })}
      </div>
    );
  }
}
