// The active tab's preview: the editor over its highlighted copy, the diff,
// images, players, Markdown, highlighted code and the status card.
import { useEffect, useRef, useState } from "preact/hooks";
import { loadHighlighter, MAX_HIGHLIGHT_CHARS, type Highlighted } from "../highlight";
import { CodeBlock, Markdown } from "../markdown";
import { diffLines, diffRows, foldText, BLOCK_NOTE } from "./diff";
import type { FileTab } from "./controller";
import { kindLabel, mediaKindOf, sizeText } from "./model";
import * as T from "./texts";

function useHighlighted(code: string, lang: string): Highlighted | null {
  const [result, setResult] = useState<Highlighted | null>(null);
  useEffect(() => {
    let live = true;
    setResult(null);
    if (code.length > MAX_HIGHLIGHT_CHARS) return;
    loadHighlighter()
      .then((m) => live && setResult(m.highlightCode(code, lang)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [code, lang]);
  return result;
}

/**
 * A text area over a highlighted copy that scrolls with it; Ctrl+S or Cmd+S
 * saves. It takes the focus when it appears: the button that opened it is
 * gone by then.
 */
export function Editor(props: {
  text: string;
  lang: string;
  onInput: (text: string) => void;
  onSave: () => void;
}) {
  const copy = useRef<HTMLPreElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus({ preventScroll: true }), []);
  const shown = useHighlighted(props.text, props.lang);
  const follow = (e: Event) => {
    const area = e.currentTarget as HTMLTextAreaElement;
    if (copy.current) {
      copy.current.scrollTop = area.scrollTop;
      copy.current.scrollLeft = area.scrollLeft;
    }
  };
  return (
    <div class="files-editor">
      <pre class="files-editor__copy" ref={copy} aria-hidden="true">
        {/* The highlighter's escaped HTML; a final newline keeps the last line's height. */}
        {shown?.html != null ? (
          <code class="hljs" dangerouslySetInnerHTML={{ __html: `${shown.html}\n` }} />
        ) : (
          <code>{`${props.text}\n`}</code>
        )}
      </pre>
      <textarea
        ref={area}
        class="files-editor__input"
        spellcheck={false}
        value={props.text}
        onInput={(e) => props.onInput((e.currentTarget as HTMLTextAreaElement).value)}
        onScroll={follow}
        onKeyDown={(e) => {
          if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "s") {
            e.preventDefault();
            props.onSave();
          }
        }}
      />
    </div>
  );
}

export function DiffView(props: { name: string; saved: string; edited: string }) {
  const diff = diffLines(props.saved, props.edited);
  const rows = diffRows(diff.lines);
  return (
    <div class="files-diff">
      <h3>{T.DIFF_HEADING(props.name)}</h3>
      {diff.block && <p class="files-diff__note">{BLOCK_NOTE}</p>}
      <table>
        <thead>
          <tr>
            {T.DIFF_COLUMNS.map((c) => (
              <th key={c}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) =>
            r.kind === "fold" ? (
              <tr key={i} class="files-diff__fold">
                <td colSpan={4}>{foldText(r.count)}</td>
              </tr>
            ) : (
              <tr key={i} class={`files-diff__${r.line.kind}`}>
                <td>{r.line.oldNumber ?? ""}</td>
                <td>{r.line.newNumber ?? ""}</td>
                <td>{r.line.kind === "added" ? "+" : r.line.kind === "removed" ? "−" : ""}</td>
                <td>
                  <pre>{r.line.text}</pre>
                </td>
              </tr>
            ),
          )}
        </tbody>
      </table>
    </div>
  );
}

/** An audio or video player; a file the engine cannot decode shows the fallback text instead. */
function Player(props: { kind: "audio" | "video"; url: string; name: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <p class="files-card">{T.CANNOT_PLAY(props.name)}</p>;
  const Tag = props.kind;
  return (
    <Tag
      class="files-media"
      src={props.url}
      controls
      preload="metadata"
      onError={() => setFailed(true)}
    >
      {T.CANNOT_PLAY(props.name)}
    </Tag>
  );
}

/** The preview of a tab outside the editor. `desktop`: the window refuses blob: windows, so "Abrir arquivo" is not offered there. */
export function TabPreview(props: {
  tab: FileTab;
  desktop: boolean;
  renderPdf: (base64: string) => preact.ComponentChildren;
}) {
  const { preview, url, mime, downloadUrl } = props.tab;
  const media = url ? mediaKindOf(mime) : null;
  if (media === "image") {
    return (
      <figure class="files-image">
        <img src={url!} alt={preview.name} />
        <figcaption>
          {preview.name} · {sizeText(preview.size)}
        </figcaption>
      </figure>
    );
  }
  if (preview.kind === "pdf" && preview.content_base64)
    return <>{props.renderPdf(preview.content_base64)}</>;
  if (media === "video" || media === "audio")
    return <Player kind={media} url={url!} name={preview.name} />;
  if (preview.kind === "markdown" && typeof preview.text === "string") {
    return (
      <div class="files-markdown">
        <Markdown text={preview.text} />
      </div>
    );
  }
  if (preview.kind === "text" && typeof preview.text === "string") {
    return (
      <CodeBlock
        code={preview.text}
        lang={preview.text.length > MAX_HIGHLIGHT_CHARS ? "plaintext" : (preview.language ?? "")}
      />
    );
  }
  return (
    <div class="files-card">
      <p>{preview.kind === "archive" ? T.ARCHIVE_NOTE : T.NO_PREVIEW_NOTE}</p>
      <p class="files-card__meta">
        {kindLabel(preview.kind)} · {sizeText(preview.size)}
      </p>
      {downloadUrl && (
        <p class="files-card__actions">
          {!props.desktop && (
            <a href={downloadUrl} target="_blank" rel="noopener noreferrer">
              {T.OPEN_BLOB}
            </a>
          )}
          <a href={downloadUrl} download={preview.name}>
            {T.DOWNLOAD_COPY}
          </a>
        </p>
      )}
    </div>
  );
}
