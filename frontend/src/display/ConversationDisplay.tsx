// The conversation list: the last items drawn, following the bottom while the
// user is near it, long texts folded, images drawn only from local data, and
// actions on a selected passage of a reply.
import { Component, type JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { Markdown, type MarkdownActions } from "../markdown";
import { hasError, isToolCallPart, messageText, type AgentMessage } from "../messages";
import { stepSummary, toolLabel } from "./activity";
import { messageAddresses } from "./links";
import { sentMessage, type SentFileChip } from "./sent";
import {
  FOLLOW_DISTANCE_PX,
  SELECTION_ACTIONS,
  WINDOW_ITEMS,
  ItemBuilder,
  TimesBuilder,
  foldText,
  messageImages,
  nearBottom,
  nextShown,
  selectionPrompt,
  windowStart,
  type Item,
} from "./view";
import * as texts from "./texts";
import "./display.css";

export interface ConversationDisplayProps extends MarkdownActions {
  messages: readonly AgentMessage[];
  /**
   * The session's messages as read, hidden ones included, for the times: a goal's turns answer
   * its hidden prompts. Defaults to `messages`.
   */
  timed?: readonly AgentMessage[];
  /** A reply is streaming: the last assistant text folds head and tail, following jumps at once. */
  streaming: boolean;
  connected: boolean;
  /** With no messages and not connected: the status line, or null for the connect button. */
  idleStatus?: string | null;
  /** The connect button of the first-access card; absent when no connection can start from here. */
  connect?: { label: string; run: () => void } | null;
  onExamplePrompt?: (text: string) => void;
  /** A selection action produced a composer text. */
  onComposerText?: (text: string) => void;
  /** The session is still being probed or opened: the empty conversation shows no greeting. */
  starting?: boolean;
  /** Fork from a message's entry; offered while no run streams. */
  onFork?: (entryId: string) => void;
  /** The agent executable is missing: the empty state offers these instead of connecting. */
  agentMissing?: AgentMissing | null;
  /**
   * The shown session's goal: with no messages yet the empty conversation
   * names the goal and its state, not a ready session waiting for a first ask.
   */
  goal?: { line: string; objective: string } | null;
}

export interface AgentMissing {
  /** The probe's own text, shown only under "Detalhes técnicos". */
  detail: string;
  onInstall?: () => void;
  onChoosePath: () => void;
}

function MissingAgent({ missing }: { missing: AgentMissing }) {
  return (
    <>
      <p class="conv-status">{texts.AGENT_MISSING}</p>
      <div class="conv-empty__actions">
        {missing.onInstall && (
          <button type="button" class="conv-empty__primary" onClick={missing.onInstall}>
            {texts.INSTALL_OFFICIAL}
          </button>
        )}
        <button type="button" onClick={missing.onChoosePath}>
          {texts.POINT_AT_BINARY}
        </button>
      </div>
      {missing.detail && (
        <details class="conv-empty__details">
          <summary>{texts.DETAILS}</summary>
          <pre>{missing.detail}</pre>
        </details>
      )}
    </>
  );
}

function Folded(props: { text: string; streaming: boolean; actions: MarkdownActions }) {
  const [expanded, setExpanded] = useState(false);
  const f = foldText(props.text, props.streaming, expanded);
  if (f.kind === "whole")
    return <Markdown text={f.text} live={props.streaming} {...props.actions} />;
  if (f.kind === "head") {
    return (
      <>
        <Markdown text={f.text} {...props.actions} />
        <button type="button" class="button--quiet conv-unfold" onClick={() => setExpanded(true)}>
          {f.button}
        </button>
        <Addresses text={props.text} drawn={f.text} onOpenLink={props.actions.onOpenLink} />
      </>
    );
  }
  return (
    <>
      <Markdown text={f.head} {...props.actions} />
      <p class="conv-elided">{f.marker}</p>
      <Markdown text={f.tail} live {...props.actions} />
    </>
  );
}

/** The user's own text as written, its head only while it is long and not unfolded. */
function UserText(props: { text: string }) {
  const [expanded, setExpanded] = useState(false);
  const f = foldText(props.text, false, expanded, "user");
  return (
    <>
      <p class="conv-user-text">{f.kind === "head" ? f.text : props.text}</p>
      {f.kind === "head" && (
        <button type="button" class="button--quiet conv-unfold" onClick={() => setExpanded(true)}>
          {f.button}
        </button>
      )}
    </>
  );
}

/** A sent text file: its chip opens the file's text, folded as a long reply is. */
function FileChip(props: { file: SentFileChip }) {
  const [expanded, setExpanded] = useState(false);
  const f = foldText(props.file.text, false, expanded, "file");
  return (
    <details class="conv-sent-file" data-attachment-name={props.file.name}>
      <summary class="conv-sent-chip">
        <span class="conv-sent-chip__name">{props.file.name}</span>
        <span class="conv-sent-chip__size">{props.file.size}</span>
      </summary>
      <pre class="conv-sent-file__text">{f.kind === "head" ? f.text : props.file.text}</pre>
      {f.kind === "head" && (
        <button type="button" class="button--quiet conv-unfold" onClick={() => setExpanded(true)}>
          {f.button}
        </button>
      )}
    </details>
  );
}

/** The user's bubble: the text as written, then one chip per attachment. */
function UserMessage(props: { message: AgentMessage; onOpenLink?: (href: string) => void }) {
  const sent = useMemo(() => sentMessage(props.message), [props.message]);
  return (
    <>
      {sent.text !== "" && <UserText text={sent.text} />}
      <Addresses text={sent.text} onOpenLink={props.onOpenLink} />
      {(sent.files.length > 0 || sent.images.length > 0) && (
        <div class="conv-sent">
          {sent.images.map((img, i) => (
            <span key={`i${i}`} class="conv-sent-chip conv-sent-chip--image" data-kind="image">
              <img src={img.src} alt={texts.SENT_IMAGE} />
              <span class="conv-sent-chip__name">{texts.SENT_IMAGE}</span>
              {img.size && <span class="conv-sent-chip__size">{img.size}</span>}
            </span>
          ))}
          {sent.files.map((f, i) => (
            <FileChip key={`f${i}`} file={f} />
          ))}
        </div>
      )}
      {sent.links.map((href) => (
        <a
          key={href}
          href={href}
          rel="noreferrer noopener"
          class="conv-image-link"
          onClick={(e) => {
            e.preventDefault();
            props.onOpenLink?.(href);
          }}
        >
          {texts.REMOTE_IMAGE} {href}
        </a>
      ))}
    </>
  );
}

function Images(props: { message: AgentMessage; onOpenLink?: (href: string) => void }) {
  const images = messageImages(props.message);
  if (images.length === 0) return null;
  return (
    <div class="conv-images">
      {images.map((img, i) =>
        img.kind === "drawn" ? (
          <img key={i} src={img.src} alt={texts.IMAGE_ALT} loading="lazy" />
        ) : (
          <a
            key={i}
            href={img.href}
            rel="noreferrer noopener"
            class="conv-image-link"
            onClick={(e) => {
              e.preventDefault();
              props.onOpenLink?.(img.href);
            }}
          >
            {texts.REMOTE_IMAGE} {img.href}
          </a>
        ),
      )}
    </div>
  );
}

// The distinct addresses a message links to, listed under it (at most 100).
/**
 * The addresses a message links to that its drawn text does not show as links:
 * the user's plain text, or the folded-away part of a long reply.
 */
function Addresses(props: { text: string; drawn?: string; onOpenLink?: (href: string) => void }) {
  const list = useMemo(() => {
    const shown = new Set(props.drawn === undefined ? [] : messageAddresses(props.drawn));
    return messageAddresses(props.text).filter((href) => !shown.has(href));
  }, [props.text, props.drawn]);
  if (list.length === 0) return null;
  return (
    <ul class="conv-addresses">
      {list.map((href) => (
        <li key={href}>
          <a
            href={href}
            rel="noreferrer noopener"
            onClick={(e) => {
              e.preventDefault();
              props.onOpenLink?.(href);
            }}
          >
            {href}
          </a>
        </li>
      ))}
    </ul>
  );
}

interface RowProps {
  item: Item;
  streaming: boolean;
  canFork: boolean;
  props: ConversationDisplayProps;
}

function ToolGroup(p: { messages: AgentMessage[] }) {
  const calls: { key: string; label: string; summary: string }[] = [];
  for (const m of p.messages) {
    if (m.role !== "assistant" || !Array.isArray(m.content)) continue;
    m.content.forEach((part, i) => {
      if (isToolCallPart(part)) {
        calls.push({
          key: `${part.id ?? i}`,
          label: toolLabel(part.name ?? ""),
          summary: stepSummary(part.arguments),
        });
      }
    });
  }
  return (
    <div class="conv-tools">
      {calls.map((c) => (
        <div key={c.key} class="conv-tool">
          <span class="conv-tool-name">{c.label}</span>{" "}
          <span class="conv-tool-summary">{c.summary}</span>
        </div>
      ))}
    </div>
  );
}

// Rows re-render only when their message changes: a long conversation costs
// one row per streamed update, not the whole window.
class Row extends Component<RowProps> {
  override shouldComponentUpdate(next: RowProps): boolean {
    const a = this.props;
    return (
      a.item.kind !== next.item.kind ||
      (a.item.kind === "message" &&
        next.item.kind === "message" &&
        a.item.message !== next.item.message) ||
      (a.item.kind === "tools" &&
        next.item.kind === "tools" &&
        (a.item.messages.length !== next.item.messages.length ||
          a.item.messages.some((m, i) => m !== (next.item as typeof a.item).messages[i]))) ||
      a.streaming !== next.streaming ||
      a.canFork !== next.canFork
    );
  }

  override render(): JSX.Element {
    const { item, streaming, canFork, props } = this.props;
    if (item.kind === "tools") return <ToolGroup messages={item.messages} />;
    const m = item.message;
    const actions: MarkdownActions = { onOpenPath: props.onOpenPath, onOpenLink: props.onOpenLink };
    const role = ["user", "assistant", "custom", "toolResult"].includes(m.role) ? m.role : "other";
    return (
      <article
        class={`message message--${role} conv-msg conv-${role}${streaming ? " conv-live" : ""}`}
        data-role={m.role}
        data-entry={m.entryId ?? undefined}
      >
        {m.role === "user" ? (
          <UserMessage message={m} onOpenLink={props.onOpenLink} />
        ) : (
          <>
            <Folded text={messageText(m)} streaming={streaming} actions={actions} />
            <Images message={m} onOpenLink={props.onOpenLink} />
          </>
        )}
        {hasError(m) && <p class="conv-error">{m.errorMessage}</p>}
        {canFork && m.entryId && props.onFork && (
          <button
            type="button"
            class="button--quiet conv-fork"
            title={texts.FORK}
            onClick={() => props.onFork!(m.entryId!)}
          >
            {texts.FORK}
          </button>
        )}
      </article>
    );
  }
}

function EmptyState(props: ConversationDisplayProps) {
  // While the agent is probed or the session opens, neither greeting is true yet.
  if (props.starting) {
    return (
      <div class="empty-state conv-empty" aria-busy="true">
        {props.idleStatus && <p class="conv-status">{props.idleStatus}</p>}
      </div>
    );
  }
  if (props.connected && props.goal) {
    return (
      <div class="empty-state conv-empty conv-empty--goal">
        <p class="conv-eyebrow">{props.goal.line}</p>
        <h2>{props.goal.objective}</h2>
      </div>
    );
  }
  if (props.connected) {
    return (
      <div class="empty-state conv-empty">
        <p class="conv-eyebrow">{texts.READY_EYEBROW}</p>
        <h2>{texts.READY_TITLE}</h2>
        <div class="conv-examples">
          {texts.EXAMPLE_PROMPTS.map((t) => (
            <button key={t} type="button" onClick={() => props.onExamplePrompt?.(t)}>
              {t}
            </button>
          ))}
        </div>
      </div>
    );
  }
  return (
    <div class="empty-state conv-empty">
      <p class="conv-eyebrow">{texts.FIRST_EYEBROW}</p>
      <h2>{texts.FIRST_TITLE}</h2>
      {props.agentMissing ? (
        <MissingAgent missing={props.agentMissing} />
      ) : props.idleStatus ? (
        <p class="conv-status">{props.idleStatus}</p>
      ) : props.connect ? (
        <button type="button" onClick={props.connect.run}>
          {props.connect.label}
        </button>
      ) : (
        <p class="conv-status">{texts.AUTO_UNAVAILABLE}</p>
      )}
    </div>
  );
}

interface Selection {
  text: string;
  top: number;
}

/** Text of at least three characters selected inside one answer, with the answer's top; else null. */
function selectionInAnswer(e: MouseEvent): Selection | null {
  const sel = typeof window !== "undefined" ? window.getSelection() : null;
  const text = sel?.toString() ?? "";
  const target = (e.target as Element | null)?.closest?.(".conv-assistant");
  const elementOf = (node: Node | null | undefined) =>
    node ? (node.nodeType === 1 ? (node as Element) : node.parentElement) : null;
  const anchor = elementOf(sel?.anchorNode);
  const focus = elementOf(sel?.focusNode);
  const one =
    target &&
    anchor?.closest(".conv-assistant") === target &&
    focus?.closest(".conv-assistant") === target;
  if (!one || text.trim().length < 3) return null;
  return { text, top: (target as HTMLElement).offsetTop };
}

/** The actions over a selection: each hands its prompt with the quoted text to the composer. */
function SelectionActions(props: {
  text: string;
  onComposerText: ((text: string) => void) | undefined;
  onDone: () => void;
}) {
  return (
    <div class="conv-selection" role="toolbar">
      {SELECTION_ACTIONS.map((a) => (
        <button
          key={a.label}
          type="button"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            const t = selectionPrompt(a.instruction, props.text);
            if (t) props.onComposerText?.(t);
            props.onDone();
          }}
        >
          {a.label}
        </button>
      ))}
    </div>
  );
}

/** How the view goes to the end: smoothly after new content, else at once. */
function scrollToEnd(el: HTMLElement, smooth: boolean): void {
  el.scrollTo({ top: el.scrollHeight, behavior: smooth ? "smooth" : "auto" });
}

/** The scroll position of the end. */
const endOf = (el: HTMLElement) => el.scrollHeight - el.clientHeight;

const atEnd = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight <= 1;

/**
 * Whether the view follows the end of the list, and keeping it there. While it follows, any change
 * in the size of its box or of its content puts it back at the end, though no scroll happened: a
 * resize, a reply growing, an image arriving, and the messages drawn only as they come into view
 * (off-screen ones skip rendering and count with an estimated height, so the end moves after each
 * pin until the last ones are drawn). A smooth scroll under way is carried on to the new end.
 * A pin goes to the end of the layout it reads, which may still draw the messages near the view it
 * leaves: once they are skipped again the end moves with no size the observer reports, so the
 * scroll the pin made, finding the end elsewhere, pins again.
 * A scroll up that ends away from the end the view was last at stops the following, and one that
 * comes back near the end starts it again. A reflow may move the view up a little too (a message
 * above it drawn at its real height) while the content grows below it or the box shrinks: measured
 * from where the end was, that is no move away.
 */
function useFollowing(
  scroller: { current: HTMLDivElement | null },
  content: { current: HTMLDivElement | null },
  empty: boolean,
) {
  const [following, setFollowing] = useState(true);
  // Read by the size observer and the scroll handler between draws.
  const now = useRef(true);
  const gliding = useRef(false);
  const lastTop = useRef(0);
  // Where the end was when the view was last at it, or put there.
  const endTop = useRef(0);
  const pin = (el: HTMLElement, smooth: boolean) => {
    endTop.current = endOf(el);
    scrollToEnd(el, smooth);
  };
  useEffect(() => {
    const el = scroller.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (atEnd(el)) endTop.current = endOf(el);
      else if (now.current) pin(el, gliding.current);
    });
    observer.observe(el);
    observer.observe(inner);
    return () => observer.disconnect();
  }, [empty]);
  const follow = (on: boolean) => {
    now.current = on;
    if (!on) gliding.current = false;
    setFollowing(on);
  };
  return {
    following,
    follow,
    isFollowing: () => now.current,
    /** Goes to the end, smoothly or at once. */
    toEnd(el: HTMLElement, smooth: boolean) {
      gliding.current = smooth && !atEnd(el);
      pin(el, gliding.current);
      lastTop.current = el.scrollTop;
    },
    /** A scroll position the view was put at (not the user's move). */
    placed(el: HTMLElement) {
      lastTop.current = el.scrollTop;
    },
    /** The scroll handler; true when the view is near the end. */
    scrolled(el: HTMLElement): boolean {
      const up = el.scrollTop < lastTop.current;
      lastTop.current = el.scrollTop;
      const end = atEnd(el);
      if (end) gliding.current = false;
      const near = nearBottom(el.scrollTop, el.scrollHeight, el.clientHeight);
      const left = Math.min(endOf(el), endTop.current) - el.scrollTop > FOLLOW_DISTANCE_PX;
      if (near && !now.current) follow(true);
      else if (up && left && now.current) follow(false);
      else if (now.current && !up && !end && endOf(el) !== endTop.current) pin(el, gliding.current);
      if (end) endTop.current = endOf(el);
      return near;
    },
  };
}

/** Marks the page (`conv-streaming` on its root) while a reply grows in it. */
function useStreamingMark(growing: boolean): void {
  useEffect(() => {
    if (!growing || typeof document === "undefined") return;
    const root = document.documentElement;
    root.classList.add("conv-streaming");
    return () => root.classList.remove("conv-streaming");
  }, [growing]);
}

/** The conversation display. Page thread only. */
export function ConversationDisplay(props: ConversationDisplayProps) {
  const builder = useRef<ItemBuilder | null>(null);
  builder.current ??= new ItemBuilder();
  const timesBuilder = useRef<TimesBuilder | null>(null);
  timesBuilder.current ??= new TimesBuilder();
  const items = useMemo(() => builder.current!.build(props.messages), [props.messages]);
  const timed = props.timed ?? props.messages;
  const times = useMemo(() => timesBuilder.current!.build(timed), [timed]);
  const [shown, setShown] = useState(WINDOW_ITEMS);
  const [unseen, setUnseen] = useState(false);
  const [selection, setSelection] = useState<Selection | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const keepFromBottom = useRef<number | null>(null);
  const lastCount = useRef(items.length);
  // The first message drawn: another one is another conversation.
  const drawnFirst = useRef<AgentMessage | undefined>(undefined);
  const end = useFollowing(scroller, content, props.messages.length === 0);

  // New content: follow when near the bottom, else mark it; keep the window small while following.
  // Another conversation starts again at its end, at once.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) {
      drawnFirst.current = undefined;
      return;
    }
    if (keepFromBottom.current !== null) {
      el.scrollTop = el.scrollHeight - keepFromBottom.current;
      keepFromBottom.current = null;
      end.placed(el);
      return;
    }
    const grew = items.length !== lastCount.current;
    lastCount.current = items.length;
    if (props.messages[0] !== drawnFirst.current) {
      drawnFirst.current = props.messages[0];
      setShown(WINDOW_ITEMS);
      setUnseen(false);
      end.follow(true);
      end.toEnd(el, false);
    } else if (end.isFollowing()) {
      setShown((s) => nextShown(s, true));
      end.toEnd(el, !props.streaming);
    } else if (grew) {
      setUnseen(true);
    }
  }, [items, props.streaming]);

  const last = items[items.length - 1];
  useStreamingMark(
    props.streaming && last?.kind === "message" && last.message.role === "assistant",
  );

  const onScroll = () => {
    const el = scroller.current;
    if (el && end.scrolled(el)) setUnseen(false);
  };

  const loadEarlier = () => {
    const el = scroller.current;
    if (el) keepFromBottom.current = el.scrollHeight - el.scrollTop;
    end.follow(false);
    setShown((s) => Math.min(items.length, s + WINDOW_ITEMS));
  };

  const jumpToLatest = () => {
    setShown(WINDOW_ITEMS);
    end.follow(true);
    setUnseen(false);
    const el = scroller.current;
    if (el) end.toEnd(el, false);
  };

  const onMouseUp = (e: MouseEvent) => setSelection(selectionInAnswer(e));
  // Unfolding a reply or opening a sent file grows the list where the user reads: the view stays
  // there rather than following the end.
  const onClick = (e: MouseEvent) => {
    if ((e.target as Element | null)?.closest?.(".conv-unfold, summary")) end.follow(false);
  };

  if (props.messages.length === 0) return <EmptyState {...props} />;

  const start = windowStart(items.length, shown);
  const drawn = items.slice(start);
  const lastIndex = items.length - 1;
  return (
    <div class="conv">
      <div class="conv-scroll" ref={scroller} onScroll={onScroll} onMouseUp={onMouseUp}>
        <div ref={content} onClick={onClick}>
          {start > 0 && (
            <div class="conv-earlier">
              <button type="button" onClick={loadEarlier}>
                {texts.loadEarlier(Math.min(WINDOW_ITEMS, start))}
              </button>
              <span>{texts.showing(drawn.length, items.length)}</span>
            </div>
          )}
          {drawn.map((item, i) => (
            <Row
              key={item.key}
              item={item}
              streaming={
                props.streaming &&
                start + i === lastIndex &&
                item.kind === "message" &&
                item.message.role === "assistant"
              }
              canFork={!props.streaming}
              props={props}
            />
          ))}
          {(times.lastAnswer || times.span) && (
            <p class="conv-times">
              {times.lastAnswer && <span>{texts.lastAnswer(times.lastAnswer)}</span>}
              {times.span && <span>{texts.span(times.span)}</span>}
            </p>
          )}
        </div>
      </div>
      {selection && (
        <SelectionActions
          text={selection.text}
          onComposerText={props.onComposerText}
          onDone={() => setSelection(null)}
        />
      )}
      {(unseen || start > 0) && !end.following && (
        <div class="conv-jump">
          {unseen && <span>{texts.NEW_CONTENT}</span>}
          <button type="button" onClick={jumpToLatest}>
            {texts.JUMP_LATEST}
          </button>
        </div>
      )}
    </div>
  );
}
