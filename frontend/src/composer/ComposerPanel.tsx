// The composer: the draft of the current session, its attachments, the
// slash and file-mention menus, the send mode, and the safety record of
// every send (an attempt stored before a send now, an "uncertain" mark
// before a queued prompt goes), so that nothing is sent twice without the
// user's decision.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { composerInsert } from "../display/composerInsert";
import { filesRefreshKey } from "../display/filesRefresh";
import type { SessionController, SessionOpener } from "../session";
import { listProjectFiles } from "../files/commands";
import { readDrafts, writeDraft } from "../storage/composer";
import { useStore } from "../ui/store";
import type { Attachment, AttachmentReadDeps } from "./attachments";
import { pendingAttempt, resolveAttempt, sendNow, type Resolution } from "./delivery";
import { attachDroppedFiles } from "./dropped";
import { allowResend, closeGate, gateAllows, markRefreshed, type RetryGate } from "./gate";
import { goalActive } from "./goal";
import { pageHost, type ComposerHost } from "./host";
import { buildMentionIndex, insertMention, mentionQuery, mentionSuggestions, type ListedEntry, type MentionIndex } from "./mentions";
import {
  canChooseMode,
  effectiveMode,
  insertSlash,
  isGuidance,
  moveHighlight,
  nowChoiceLabel,
  placeholder,
  sendButtonLabel,
  slashSuggestions,
  type SendMode,
} from "./modes";
import { AttachmentChips, ModePicker, QueueList, SuggestionMenu, UncertainNotice, type MenuItem } from "./parts";
import { attachPickedFiles, type PickedFile } from "./picked";
import { assemblePrompt } from "./prompt";
import { PromptQueues } from "./queue";
import * as T from "./texts";

export interface ComposerPanelProps {
  controller: SessionController;
  /** Its current session keys the draft, the attempt and the queue. */
  opener: SessionOpener;
  hasSession: boolean;
  connected: boolean;
  starting: boolean;
  running: boolean;
  stop: () => Promise<void>;
  /** The page's services; tests hand in their own. */
  host?: ComposerHost;
}

interface SendFailure {
  title: string;
  body: string;
  ambiguous: boolean;
}

const message = (err: unknown) => (err instanceof Error ? err.message : String(err));
const MENU_ID = "composer-menu";

async function listFolder(host: ComposerHost, root: string, relativePath: string): Promise<ListedEntry[]> {
  const reply = await listProjectFiles(host.invoke, root, relativePath);
  const entries = (reply as { entries?: unknown } | null)?.entries;
  return Array.isArray(entries) ? (entries as ListedEntry[]) : [];
}

export function ComposerPanel(props: ComposerPanelProps) {
  const { controller, opener, hasSession, connected, starting, running } = props;
  const host = useMemo(() => props.host ?? pageHost(), [props.host]);
  const queues = useMemo(() => new PromptQueues(host), [host]);
  const readDeps: AttachmentReadDeps = useMemo(() => ({ newId: host.newId, extractPdf: host.extractPdf }), [host]);
  const s = useStore(controller.state);
  const current = useStore(opener.current);
  const sessionId = hasSession ? (current?.sessionId ?? null) : null;
  const cwd = current?.cwd ?? "";
  const goal = goalActive(s.goalState);

  const [text, setTextState] = useState("");
  const textRef = useRef(text);
  const setText = (next: string) => {
    textRef.current = next;
    setTextState(next);
  };
  const [cursor, setCursor] = useState(0);
  const pendingCursor = useRef<number | null>(null);
  const [draftSaved, setDraftSaved] = useState(false);
  const [attachments, setAttachmentsState] = useState<Attachment[]>([]);
  const attRef = useRef<Attachment[]>([]);
  const setAttachments = (next: Attachment[]) => {
    attRef.current = next;
    setAttachmentsState(next);
  };
  const [errors, setErrors] = useState<string[]>([]);
  const [failure, setFailure] = useState<SendFailure | null>(null);
  const [failedText, setFailedText] = useState<string | null>(null);
  const [gate, setGate] = useState<RetryGate | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [chosenMode, setChosenMode] = useState<SendMode>("now");
  const [busy, setBusyState] = useState(false);
  const busyRef = useRef(false);
  const setBusy = (b: boolean) => {
    busyRef.current = b;
    setBusyState(b);
  };
  const [refreshing, setRefreshing] = useState(false);
  // Bumped whenever the stored attempt or queue may have changed.
  const [version, setVersion] = useState(0);
  const bump = () => setVersion((v) => v + 1);
  const [menuDismissed, setMenuDismissed] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [mentionIndex, setMentionIndex] = useState<{ key: string; index: MentionIndex } | null>(null);
  const indexes = useRef(new Map<string, Promise<MentionIndex>>());
  const attachChain = useRef<Promise<void>>(Promise.resolve());
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const shownSession = useRef<string | null>(null);

  const saveDraft = (value: string) => {
    if (sessionId) setDraftSaved(writeDraft(sessionId, value, host.store) && value.length > 0);
  };

  // Switching sessions: the other session's stored draft replaces the text;
  // text typed before any session was open is kept for the first one.
  useEffect(() => {
    const previous = shownSession.current;
    shownSession.current = sessionId;
    const stored = sessionId ? readDrafts(host.store)[sessionId] : undefined;
    if (stored !== undefined) {
      setText(stored);
      setDraftSaved(true);
      pendingCursor.current = stored.length;
    } else if (previous !== null || !sessionId) {
      setText("");
      setDraftSaved(false);
    } else if (textRef.current) {
      setDraftSaved(writeDraft(sessionId, textRef.current, host.store));
    }
    if (previous !== null) setAttachments([]);
    setErrors([]);
    setFailure(null);
    setFailedText(null);
    setGate(null);
    setNotice(null);
    setChosenMode("now");
  }, [sessionId, host]);

  // Files dropped on the window, read once each through the host's grant.
  useEffect(() => {
    let off = () => {};
    try {
      off = host.onDrag((event) => {
        if (event.kind !== "drop" || !event.paths.length) return;
        attach((cur) => attachDroppedFiles(event.paths, cur, host.readDropped, readDeps));
      });
    } catch (err) {
      setErrors([T.DROP_LISTENER_FAILED + message(err)]);
    }
    return () => off();
  }, [host]);

  // Text handed over by the conversation (selection actions, example prompts):
  // each request once, after what the user already typed.
  const insertSeen = useRef(composerInsert.get()?.id ?? 0);
  const takeInsert = useRef<(text: string) => void>(() => {});
  takeInsert.current = (incoming) => {
    const draft = textRef.current;
    const next = draft.trim() ? `${draft.replace(/\s+$/, "")}\n\n${incoming}` : incoming;
    setText(next);
    saveDraft(next);
    pendingCursor.current = next.length;
    inputRef.current?.focus();
  };
  useEffect(
    () =>
      composerInsert.subscribe((req) => {
        if (!req || req.id === insertSeen.current) return;
        insertSeen.current = req.id;
        takeInsert.current(req.text);
      }),
    [],
  );

  useLayoutEffect(() => {
    const el = inputRef.current;
    if (pendingCursor.current === null || !el) return;
    const c = pendingCursor.current;
    pendingCursor.current = null;
    el.setSelectionRange(c, c);
    setCursor(c);
  });

  // Reads run one after another, each against the attachments as they are then.
  function attach(read: (current: Attachment[]) => Promise<{ attachments: Attachment[]; errors: string[] }>) {
    attachChain.current = attachChain.current.then(async () => {
      const r = await read(attRef.current);
      if (r.attachments.length) setAttachments([...attRef.current, ...r.attachments]);
      setErrors(r.errors);
    });
  }
  const attachFiles = (files: PickedFile[]) => {
    if (files.length) attach((cur) => attachPickedFiles(files, cur, readDeps));
  };

  // --- the stored attempt and queue of this session
  const attempt = useMemo(() => (sessionId ? pendingAttempt(sessionId, host.store) : null), [sessionId, version, host]);
  const queue = useMemo(
    () => (sessionId ? { prompts: queues.list(sessionId), state: queues.state(sessionId) } : null),
    [sessionId, version, queues],
  );

  // Queue draining: one prompt at a time while the session is ready and nothing is unconfirmed.
  const ready = sessionId !== null && s.status === "pronto" && attempt === null;
  useEffect(() => {
    if (!ready || !sessionId || !queues.list(sessionId).length) return;
    const snapshot = () => JSON.stringify([queues.list(sessionId), queues.state(sessionId)]);
    const before = snapshot();
    void queues.drainOnce(sessionId, true, (t) => controller.sendPrompt(t)).then(() => {
      if (snapshot() !== before) bump();
    });
  }, [ready, sessionId, version, queues]);

  // --- menus
  const before = text.slice(0, cursor);
  const slash = slashSuggestions(before);
  const mention = slash.length ? null : mentionQuery(before);
  const wantIndex = mention !== null && cwd !== "";
  // One index per project, made again after the agent changed files.
  const refresh = useStore(filesRefreshKey);
  const indexKey = `${refresh}\u0000${cwd}`;
  useEffect(() => {
    if (!wantIndex) return;
    let index = indexes.current.get(indexKey);
    if (!index) {
      index = buildMentionIndex((rel) => listFolder(host, cwd, rel));
      indexes.current.clear();
      indexes.current.set(indexKey, index);
    }
    let live = true;
    void index.then((built) => live && setMentionIndex({ key: indexKey, index: built }));
    return () => {
      live = false;
    };
  }, [wantIndex, indexKey, host]);
  const mentionReady = mention && mentionIndex?.key === indexKey ? mentionIndex.index : null;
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
    if (!item) return;
    const next = slash.length ? insertSlash(text, cursor, item.key) : insertMention(text, cursor, item.key);
    setText(next.text);
    saveDraft(next.text);
    pendingCursor.current = next.cursor;
  };

  // --- sending
  const ctx = { streaming: running, goalActive: goal, attachmentCount: attachments.length };
  const mode = effectiveMode(chosenMode, ctx);
  const retrying = failedText !== null && text === failedText;
  const blocked = !gateAllows(gate, text);

  const submit = async () => {
    const draft = textRef.current;
    const atts = attRef.current;
    if (!draft.trim() && !atts.length) return;
    if (!sessionId) return setErrors([T.PICK_SESSION_FIRST]);
    if (starting) return setErrors([T.STILL_OPENING]);
    const sendMode = effectiveMode(chosenMode, { streaming: running, goalActive: goal, attachmentCount: atts.length });
    setNotice(null);
    if (sendMode === "queue") {
      const r = queues.enqueue(sessionId, draft.trim(), atts.length);
      bump();
      if (!r.ok) return setErrors([r.message]);
      setErrors([]);
      setText("");
      saveDraft("");
      return;
    }
    // One send now at a time; queueing stays open meanwhile.
    if (busyRef.current) return;
    // The text whose send was not confirmed waits for the user's release.
    if (!gateAllows(gate, draft)) return;
    // Checked again inside the send; refused here so the draft and the feedback stay as they are.
    if (pendingAttempt(sessionId, host.store)) return setErrors([T.ATTEMPT_PENDING]);
    const assembled = assemblePrompt(draft, atts, isGuidance(sendMode, goal));
    setBusy(true);
    setErrors([]);
    setFailure(null);
    setText("");
    setAttachments([]);
    const r = await sendNow(sessionId, draft, atts.length, () => controller.sendPrompt(assembled.prompt, assembled.images), host);
    setBusy(false);
    bump();
    if (r.status === "sent") {
      setGate(null);
      setFailedText(null);
      // The stored draft stays until the agent took the prompt: after a crash it is what the user resolves against.
      saveDraft(textRef.current);
      if (r.warning) setNotice(r.warning);
      return;
    }
    if (!textRef.current) setText(draft);
    if (!attRef.current.length) setAttachments(atts);
    if (r.status === "refused") return setErrors([r.message]);
    setFailure({ title: r.title, body: r.body, ambiguous: r.ambiguous });
    setFailedText(draft);
    if (r.ambiguous) setGate(closeGate(draft));
  };

  const refreshHistory = async () => {
    setRefreshing(true);
    try {
      await controller.hydrateCurrentSession();
      setGate((g) => g && markRefreshed(g));
    } catch (err) {
      setErrors([message(err)]);
    } finally {
      setRefreshing(false);
    }
  };

  const resolve = (resolution: Resolution) => {
    if (!sessionId || !attempt) return;
    const r = resolveAttempt(sessionId, attempt.id, resolution, { text: textRef.current, attachmentCount: attRef.current.length }, host.store);
    bump();
    if (!r.ok) return setErrors([r.message]);
    setErrors([]);
    setFailure(null);
    setNotice(r.message);
    if (resolution === "retry") {
      setGate((g) => g && allowResend(markRefreshed(g)));
      return;
    }
    setGate(null);
    setFailedText(null);
    if (r.clearDraft) {
      setText("");
      setDraftSaved(false);
    }
    if (r.clearAttachments) setAttachments([]);
  };

  const allowFromFailure = () => {
    if (attempt) return resolve("retry");
    setGate((g) => g && allowResend(g));
    setFailure(null);
  };

  const queueAction = (run: () => { ok: true } | { ok: false; message: string }) => {
    const r = run();
    bump();
    setErrors(r.ok ? [] : [r.message]);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (menuOpen) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setHighlight(moveHighlight(active, items.length, e.key));
        return;
      }
      if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        choose(active);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setMenuDismissed(before);
        return;
      }
    }
    if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      void submit();
    }
  };
  const trackCursor = (e: Event) => setCursor((e.currentTarget as HTMLTextAreaElement).selectionStart ?? 0);

  const emptyDraft = !text.trim() && !attachments.length;
  const sendDisabled = emptyDraft || blocked || (mode === "now" && (busy || !connected));

  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
      onDragOver={(e) => {
        if (!host.desktop() && e.dataTransfer?.types.includes("Files")) e.preventDefault();
      }}
      onDrop={(e) => {
        // In the desktop window the host delivers drops as granted paths.
        if (host.desktop() || !e.dataTransfer?.files.length) return;
        e.preventDefault();
        attachFiles([...e.dataTransfer.files]);
      }}
    >
      {attempt && (
        <UncertainNotice
          attempt={attempt}
          showRefresh={!failure?.ambiguous}
          refreshing={refreshing}
          refresh={() => void refreshHistory()}
          delivered={() => resolve("delivered")}
          retry={() => resolve("retry")}
        />
      )}
      {(errors.length > 0 || failure) && (
        <div class="composer__error" role="alert">
          {failure && (
            <p>
              <strong>{failure.title}</strong> {failure.body}
            </p>
          )}
          {errors.map((err, i) => (
            <p key={i}>{err}</p>
          ))}
        </div>
      )}
      {failure?.ambiguous && gate && !gate.allowed && (
        <div class="composer__notice-actions">
          {!gate.refreshed ? (
            <button type="button" disabled={refreshing} onClick={() => void refreshHistory()}>
              {T.REFRESH_HISTORY}
            </button>
          ) : (
            <button type="button" onClick={allowFromFailure}>
              {T.HISTORY_CHECKED_ALLOW}
            </button>
          )}
        </div>
      )}
      {notice && (
        <p class="composer__notice" role="status">
          {notice}
        </p>
      )}
      {queue && sessionId && (
        <QueueList
          prompts={queue.prompts}
          paused={queue.state.paused}
          error={queue.state.error}
          remove={(id) => queueAction(() => queues.remove(sessionId, id))}
          resume={() => queueAction(() => queues.resume(sessionId))}
          confirmRetry={() => queueAction(() => queues.confirmRetry(sessionId))}
        />
      )}
      <AttachmentChips attachments={attachments} remove={(id) => setAttachments(attRef.current.filter((a) => a.id !== id))} />
      {menuOpen && (
        <SuggestionMenu
          id={MENU_ID}
          items={items}
          active={active}
          footer={mention && mentionReady?.partial ? T.MENTION_INDEX_PARTIAL : null}
          choose={choose}
        />
      )}
      <textarea
        ref={inputRef}
        class="composer__input"
        rows={3}
        value={text}
        placeholder={placeholder(connected, goal)}
        aria-autocomplete="list"
        aria-expanded={menuOpen}
        aria-controls={menuOpen ? MENU_ID : undefined}
        aria-activedescendant={menuOpen ? `${MENU_ID}-${active}` : undefined}
        onInput={(e) => {
          const el = e.currentTarget;
          setText(el.value);
          setCursor(el.selectionStart ?? el.value.length);
          saveDraft(el.value);
        }}
        onKeyDown={onKeyDown}
        onKeyUp={trackCursor}
        onClick={trackCursor}
        onSelect={trackCursor}
        onPaste={(e) => {
          const data = e.clipboardData;
          const files = data ? [...data.files] : [];
          if (!files.length) return;
          // Keep a plain-text paste that merely came with a file (an image copied from a page, say).
          if (!data!.types.includes("text/plain")) e.preventDefault();
          attachFiles(files);
        }}
      />
      <div class="composer__actions">
        <input
          ref={fileRef}
          type="file"
          multiple
          class="composer__file"
          tabIndex={-1}
          onChange={(e) => {
            const input = e.currentTarget;
            const files = input.files ? [...input.files] : [];
            input.value = "";
            attachFiles(files);
          }}
        />
        <button type="button" class="composer__attach" onClick={() => fileRef.current?.click()}>
          {T.ATTACH}
        </button>
        {draftSaved && text && <span class="composer__draft">{T.DRAFT_SAVED}</span>}
        <span class="composer__spacer" />
        {canChooseMode(ctx) && <ModePicker mode={mode} nowLabel={nowChoiceLabel(goal)} choose={setChosenMode} />}
        {running && (
          <button type="button" class="composer__stop" onClick={() => void props.stop()}>
            {T.BUTTON_STOP}
          </button>
        )}
        <button type="submit" class="composer__send" disabled={sendDisabled}>
          {sendButtonLabel(mode, ctx, retrying)}
        </button>
      </div>
    </form>
  );
}
