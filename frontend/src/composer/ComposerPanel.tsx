// The composer on screen: the draft, its attachments, the slash and
// file-mention menus, the send mode and the notices of unconfirmed sends,
// over the composer's controller.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { SessionController, SessionOpener } from "../session";
import type { Listen } from "../ui/signal";
import { useStore, useStoreView } from "../ui/store";
import type { ImageAttachment } from "./attachments";
import { ComposerController } from "./controller";
import { ComposerActions, ComposerNotices } from "./ComposerSections";
import { caretMatters, composerView, sameView, type ComposerView } from "./draft";
import { goalRunning } from "../goal/state";
import { goalActive } from "./goal";
import type { ComposerHost } from "./host";
import { mentionQuery, mentionSuggestions } from "./mentions";
import {
  effectiveMode,
  moveHighlight,
  placeholder,
  sendButtonLabel,
  slashSuggestions,
} from "./modes";
import { AttachmentChips, SuggestionMenu, type MenuItem } from "./parts";
import * as T from "./texts";

export interface ComposerPanelProps {
  controller: SessionController;
  /** Its current session keys the draft, the attempt and the queue. */
  opener: SessionOpener;
  hasSession: boolean;
  connected: boolean;
  starting: boolean;
  /** The start's own connection is under way: the placeholder says so instead of asking to connect. */
  pending?: boolean;
  running: boolean;
  stop: () => Promise<void>;
  /** The page's services, made once by the wiring; tests hand in their own. */
  host: ComposerHost;
  /** Text the conversation hands over (selection actions, example prompts). */
  inserts?: Listen<string>;
  /** Heard when the agent may have changed the project's files: the mention index is read again. */
  filesChanged?: Listen<void>;
  /** Heard when a new session opens for writing in: the text area takes the focus, and what is typed before the session shows is its draft. */
  focusRequests?: Listen<void>;
  /** Hands the draft to the goal card as a Builder objective; false when it was not taken. */
  toBuilder?: (draft: string) => boolean;
  /** The send with auto routing; without it prompts go straight to the controller. */
  send?: RoutedSend;
}

/** Sends a prompt after routing it by its classification text. */
export type RoutedSend = (
  prompt: string,
  images: ImageAttachment[],
  classificationText: string,
) => Promise<void>;

const MENU_ID = "composer-menu";

/** The composer's controller for the page's life with these services and this session controller. */
function useComposerController(
  host: ComposerHost,
  controller: SessionController,
  send: RoutedSend | undefined,
): ComposerController {
  // Read at each send, so a new function from the parent keeps the controller (and its state).
  const routed = useRef(send);
  routed.current = send;
  return useMemo(
    () =>
      new ComposerController({
        host,
        sendPrompt: (prompt, images, text) =>
          routed.current
            ? routed.current(prompt, images, text)
            : controller.sendPrompt(prompt, images),
        hydrate: () => controller.hydrateCurrentSession(),
      }),
    [host, controller],
  );
}

export function ComposerPanel(props: ComposerPanelProps) {
  const { controller, opener, hasSession, connected, starting, running } = props;
  const { host } = props;
  const ctl = useComposerController(host, controller, props.send);
  // A key that changes nothing but the text and caret draws nothing (the field already shows it).
  const st = useStoreView(ctl.state, composerView, sameView);
  const s = useStoreView(controller.state, (v) => ({ status: v.status, goalState: v.goalState }));
  const current = useStore(opener.current);
  const sessionId = hasSession ? (current?.sessionId ?? null) : null;
  const cwd = current?.cwd ?? "";
  const goal = goalActive(s.goalState);
  const { attachments, errors, failure, gate, notice, refreshing, draft } = st;

  const inputRef = useRef<HTMLTextAreaElement>(null);

  useEffect(() => ctl.showSession(sessionId), [sessionId, ctl]);
  useEffect(() => ctl.watchDrops(), [ctl]);
  useEffect(() => ctl.keepDraftOnHide(), [ctl]);
  const { inserts, filesChanged, focusRequests } = props;
  useEffect(
    () => (inserts ? ctl.watchInserts(inserts, () => inputRef.current?.focus()) : undefined),
    [ctl, inserts],
  );
  // Asked when a new session opens for writing in: typing may start before it shows.
  useEffect(
    () =>
      focusRequests?.(() => {
        ctl.typeForNewSession();
        inputRef.current?.focus();
      }),
    [focusRequests, ctl],
  );

  useLayoutEffect(() => {
    const el = inputRef.current;
    if (!el) return;
    const c = ctl.takeCaret();
    if (c !== null) el.setSelectionRange(c, c);
  });

  const attempt = useMemo(() => ctl.attempt(), [st.sessionId, st.version, ctl]);
  const queue = useMemo(() => ctl.queue(), [st.sessionId, st.version, ctl]);

  // Queue draining: one prompt at a time while the session is ready and nothing is unconfirmed.
  const ready = st.sessionId !== null && s.status === "pronto" && attempt === null;
  useEffect(() => {
    if (ready) ctl.drainQueue();
  }, [ready, st.sessionId, st.version, ctl]);

  const menu = useComposerMenu(ctl, st, cwd, filesChanged);
  const { items, menuOpen, active } = menu;

  // --- sending
  const ctx = { streaming: running, goalActive: goal, attachmentCount: attachments.length };
  const mode = effectiveMode(st.chosenMode, ctx);
  const submit = () => {
    // Acting again ends the banner of an earlier failed action.
    host.beginAction();
    void ctl.submit({ starting, running, goal });
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (menu.onKey(e)) return;
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit();
    }
  };
  const trackCursor = (e: Event) => {
    const el = e.currentTarget as HTMLTextAreaElement;
    if (caretMatters(el.value)) ctl.moveCursor(el.selectionStart ?? 0);
  };

  const emptyDraft = draft.blank && !attachments.length;
  const sendDisabled = emptyDraft || draft.blocked || (mode === "now" && (st.busy || !connected));

  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      onDragOver={(e) => {
        if (!host.desktop() && e.dataTransfer?.types.includes("Files")) e.preventDefault();
      }}
      onDrop={(e) => {
        // In the desktop window the host delivers drops as granted paths.
        if (host.desktop() || !e.dataTransfer?.files.length) return;
        e.preventDefault();
        ctl.attachFiles([...e.dataTransfer.files]);
      }}
    >
      <ComposerNotices
        ctl={ctl}
        attempt={attempt}
        failure={failure}
        errors={errors}
        gate={gate}
        notice={notice}
        refreshing={refreshing}
        queue={st.sessionId ? queue : null}
      />
      <AttachmentChips attachments={attachments} remove={(id) => ctl.removeAttachment(id)} />
      {menuOpen && (
        <SuggestionMenu
          id={MENU_ID}
          items={items}
          active={active}
          footer={menu.mention && menu.mentionReady?.partial ? T.MENTION_INDEX_PARTIAL : null}
          choose={menu.choose}
        />
      )}
      <textarea
        ref={inputRef}
        class="composer__input"
        rows={3}
        // Read when drawn: typing itself draws nothing, so the view does not carry the text.
        value={ctl.state.get().text}
        placeholder={placeholder(connected, goal, props.pending)}
        aria-autocomplete="list"
        aria-expanded={menuOpen}
        aria-controls={menuOpen ? MENU_ID : undefined}
        aria-activedescendant={menuOpen ? `${MENU_ID}-${active}` : undefined}
        onInput={(e) => {
          const el = e.currentTarget;
          const text = el.value;
          ctl.input(text, caretMatters(text) ? (el.selectionStart ?? text.length) : text.length);
        }}
        onKeyDown={onKeyDown}
        onKeyUp={trackCursor}
        onClick={trackCursor}
        onSelect={trackCursor}
        onPaste={(e) => pasteFiles(e, ctl)}
      />
      <ComposerActions
        ctl={ctl}
        draftSaved={st.draftSaved && !draft.empty}
        mode={mode}
        modeContext={ctx}
        goal={goal}
        running={running}
        sendDisabled={sendDisabled}
        sendLabel={sendButtonLabel(mode, ctx, draft.retrying)}
        stop={props.stop}
        builder={builderEntry(props.toBuilder, ctl, draft.blank, goalRunning(s.goalState))}
      />
    </form>
  );
}

/** The entry that hands the draft to a Builder goal; refused while a goal runs. */
function builderEntry(
  toBuilder: ((draft: string) => boolean) | undefined,
  ctl: ComposerController,
  blank: boolean,
  running: boolean,
) {
  if (!toBuilder) return undefined;
  return {
    label: blank ? T.OPEN_BUILDER : T.TO_BUILDER,
    disabled: running,
    onClick: () => {
      if (toBuilder(ctl.state.get().text)) ctl.clear();
    },
  };
}

/**
 * The slash and file-mention menus at the caret: their items, whether one
 * is open, the highlighted item, and the mention index (read again when the
 * agent changed the project's files).
 */
function useComposerMenu(
  ctl: ComposerController,
  st: ComposerView,
  cwd: string,
  filesChanged: Listen<void> | undefined,
) {
  const [menuDismissed, setMenuDismissed] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const before = st.draft.menuBefore;
  const slash = before === null ? [] : slashSuggestions(before);
  const mention = slash.length || before === null ? null : mentionQuery(before);
  const wantIndex = mention !== null && cwd !== "";
  const [refresh, setRefresh] = useState(0);
  useEffect(() => filesChanged?.(() => setRefresh((n) => n + 1)), [filesChanged]);
  const indexKey = `${refresh}\u0000${cwd}`;
  useEffect(
    () => (wantIndex ? ctl.loadMentionIndex(cwd, indexKey) : undefined),
    [wantIndex, indexKey, ctl],
  );
  const mentionReady = mention && st.mentionIndex?.key === indexKey ? st.mentionIndex.index : null;
  const items: MenuItem[] = slash.length
    ? slash.map((c) => ({ key: c.command, label: c.command, description: c.description }))
    : mention && mentionReady
      ? mentionSuggestions(mentionReady.files, mention.query).map((p) => ({ key: p, label: p }))
      : [];
  const itemsKey = items.map((i) => i.key).join("\n");
  useEffect(() => setHighlight(0), [itemsKey]);
  const menuOpen = items.length > 0 && menuDismissed !== before;
  const active = Math.min(highlight, items.length - 1);
  const choose = (i: number) => {
    const item = items[i];
    if (item) ctl.choose(item.key, slash.length > 0);
  };

  /** Takes the open menu's keys; true when the key was the menu's. */
  const onKey = (e: KeyboardEvent): boolean => {
    if (!menuOpen) return false;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight(moveHighlight(active, items.length, e.key));
      return true;
    }
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      choose(active);
      return true;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      setMenuDismissed(before);
      return true;
    }
    return false;
  };
  return { items, menuOpen, active, choose, mention, mentionReady, onKey };
}

/** Files pasted into the draft become attachments. */
function pasteFiles(e: ClipboardEvent, ctl: ComposerController): void {
  const data = e.clipboardData;
  const files = data ? [...data.files] : [];
  if (!files.length) return;
  // Keep a plain-text paste that merely came with a file (an image copied from a page, say).
  if (!data!.types.includes("text/plain")) e.preventDefault();
  ctl.attachFiles(files);
}
