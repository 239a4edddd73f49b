// The browser view's sections: the managed browser's toolbar, screenshot and
// tools; the isolated preview frame with its actions; the local documents.
import { useRef, useState } from "preact/hooks";
import { PdfBytesPreview } from "../files/PdfPreview";
import { Markdown } from "../markdown";
import { useStore } from "../ui/store";
import type { BrowserController } from "./controller";
import { localDocumentKind } from "./model";
import type { PreviewController } from "./preview";
import * as T from "./texts";

/** The frame's only powers: never same-origin, never top navigation. */
export const FRAME_SANDBOX = "allow-scripts allow-forms allow-popups allow-downloads allow-modals";

function AddressForm(props: {
  value: string;
  busy: boolean;
  disabled?: boolean;
  onInput: (v: string) => void;
  onOpen: () => void;
}) {
  return (
    <form
      class="browser__address"
      onSubmit={(e) => {
        e.preventDefault();
        props.onOpen();
      }}
    >
      <input
        type="text"
        aria-label={T.ADDRESS_LABEL}
        placeholder={T.ADDRESS_PLACEHOLDER}
        value={props.value}
        disabled={props.disabled}
        spellcheck={false}
        onInput={(e) => props.onInput(e.currentTarget.value)}
      />
      <button type="submit" disabled={props.busy || props.disabled}>
        {props.busy ? T.OPENING : T.OPEN}
      </button>
    </form>
  );
}

export interface ManagedProps {
  browser: BrowserController;
  turnRunning: boolean;
  reconnect: () => void;
}

export function ManagedBrowser(props: ManagedProps) {
  const { browser } = props;
  const s = useStore(browser.state);
  const [showText, setShowText] = useState(false);
  if (s.root === null) return <p class="browser__empty">{T.NEEDS_PROJECT}</p>;
  const page = s.page;
  return (
    <div class="browser__managed">
      <AddressForm
        value={s.address}
        busy={s.busy}
        onInput={(v) => browser.setAddress(v)}
        onOpen={() => void browser.open()}
      />
      {s.error && (
        <p class="browser__error" role="alert">
          {s.error}
        </p>
      )}
      <div class="browser__toolbar">
        <button type="button" disabled={s.busy || !page?.running} onClick={browser.back}>
          {T.BACK}
        </button>
        <button type="button" disabled={s.busy || !page?.running} onClick={browser.reload}>
          {T.RELOAD}
        </button>
        <button type="button" disabled={s.busy || !page?.running} onClick={browser.stop}>
          {T.STOP}
        </button>
        <button
          type="button"
          aria-pressed={showText}
          disabled={!page?.running}
          onClick={() => setShowText(!showText)}
        >
          {T.PAGE_TEXT}
        </button>
      </div>
      {page?.running && page.screenshot && (
        <Screenshot src={page.screenshot} title={page.title} busy={s.busy} browser={browser} />
      )}
      {showText && page?.running && <pre class="browser__text">{page.text}</pre>}
      <Tools {...props} />
    </div>
  );
}

function Screenshot(props: {
  src: string;
  title: string;
  busy: boolean;
  browser: BrowserController;
}) {
  return (
    <img
      class="browser__shot"
      src={props.src}
      alt={props.title || T.SCREENSHOT_LABEL}
      title={T.SCREENSHOT_LABEL}
      onClick={(e) => {
        if (props.busy) return;
        // Measured on the drawn picture, inside the border.
        const img = e.currentTarget;
        const box = img.getBoundingClientRect();
        void props.browser.click(
          { x: e.clientX - box.left - img.clientLeft, y: e.clientY - box.top - img.clientTop },
          { width: img.clientWidth, height: img.clientHeight },
        );
      }}
    />
  );
}

function Tools(props: ManagedProps) {
  const s = useStore(props.browser.state);
  return (
    <div class="browser__tools">
      <button
        type="button"
        disabled={s.tools === "saving"}
        onClick={() => void props.browser.enableTools()}
      >
        {s.tools === "saving" ? T.ENABLING_TOOLS : T.ENABLE_TOOLS}
      </button>
      {s.tools === "saved" && (
        <>
          <p class="browser__note">{T.TOOLS_SAVED}</p>
          <button type="button" disabled={props.turnRunning} onClick={props.reconnect}>
            {T.RECONNECT}
          </button>
        </>
      )}
    </div>
  );
}

export interface PreviewProps {
  preview: PreviewController;
  canAsk: boolean;
  ask: (prompt: string) => void;
  prepareMcp: () => void;
}

export function PreviewFrame(props: PreviewProps) {
  const { preview } = props;
  const s = useStore(preview.state);
  return (
    <div class="browser__preview">
      <AddressForm
        value={s.field}
        busy={false}
        onInput={(v) => preview.setField(v)}
        onOpen={() => preview.open()}
      />
      {s.error && (
        <p class="browser__error" role="alert">
          {s.error}
        </p>
      )}
      {s.url === null ? (
        <div class="browser__empty">
          <strong>{T.PREVIEW_EMPTY}</strong>
          <strong>{T.PLAYWRIGHT_TITLE}</strong>
          <button type="button" onClick={props.prepareMcp}>
            {T.PREPARE_MCP}
          </button>
        </div>
      ) : (
        <>
          <div class="browser__toolbar">
            <button type="button" onClick={() => preview.reload()}>
              {T.RELOAD_PREVIEW}
            </button>
            <button type="button" onClick={() => void preview.copyUrl()}>
              {s.copied ?? T.COPY_URL}
            </button>
            <button type="button" onClick={() => void preview.openExternal()}>
              {T.OPEN_EXTERNAL}
            </button>
            <button
              type="button"
              disabled={!props.canAsk}
              onClick={() => props.ask(T.PLAYWRIGHT_PROMPT(s.url!))}
            >
              {T.ASK_PLAYWRIGHT}
            </button>
          </div>
          <p class="browser__note">{T.ISOLATION_NOTE}</p>
          <iframe
            key={s.reloads}
            class="browser__frame"
            title={T.FRAME_TITLE}
            src={s.url}
            sandbox={FRAME_SANDBOX}
            referrerpolicy="no-referrer"
          />
        </>
      )}
    </div>
  );
}

type Doc =
  | { name: string; kind: "pdf"; bytes: Uint8Array }
  | { name: string; kind: "markdown"; text: string };

export function LocalDocuments() {
  const [doc, setDoc] = useState<Doc | null>(null);
  const [error, setError] = useState<string | null>(null);
  const reading = useRef(0);
  const choose = async (file: File | undefined) => {
    if (!file) return;
    const r = localDocumentKind(file.name, file.size);
    if (!r.ok) {
      setError(r.error);
      return;
    }
    const ticket = ++reading.current;
    setError(null);
    const next: Doc =
      r.kind === "pdf"
        ? { name: file.name, kind: "pdf", bytes: new Uint8Array(await file.arrayBuffer()) }
        : { name: file.name, kind: "markdown", text: await file.text() };
    if (ticket === reading.current) setDoc(next);
  };
  return (
    <div class="browser__documents">
      <label class="browser__pick">
        {T.DOCUMENT_PICK}
        <input
          type="file"
          accept=".pdf,.md,.markdown,.txt,application/pdf,text/markdown,text/plain"
          onChange={(e) => {
            void choose(e.currentTarget.files?.[0]);
            e.currentTarget.value = "";
          }}
        />
      </label>
      {error && (
        <p class="browser__error" role="alert">
          {error}
        </p>
      )}
      {doc?.kind === "pdf" && <PdfBytesPreview bytes={doc.bytes} />}
      {doc?.kind === "markdown" && (
        <div class="browser__doc">
          <Markdown text={doc.text} />
        </div>
      )}
    </div>
  );
}
