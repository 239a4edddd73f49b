// The composer's state and actions: the draft of the shown session (stored
// after the frame that shows a key, once for all keys of that frame, and at
// once before anything else reads it), its attachments (read one after
// another), the send mode, the safety record of every send (an attempt
// stored before a send now, an "uncertain" mark before a queued prompt goes)
// and the project's mention index. Runs on the page's single thread.
import { listProjectFiles } from "../contract/commands.gen";
import { folderArguments } from "../files/records";
import { readDrafts, writeDraft, type PromptAttempt } from "../storage/composer";
import { errorText } from "../host/errors";
import type { Listen } from "../ui/signal";
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import type { Attachment, AttachmentReadDeps, ImageAttachment } from "./attachments";
import { pendingAttempt, resolveAttempt, sendNow, type Resolution } from "./delivery";
import { attachDroppedFiles } from "./dropped";
import { allowResend, closeGate, gateAllows, markRefreshed, type RetryGate } from "./gate";
import type { ComposerHost } from "./host";
import { buildMentionIndex, insertMention, type ListedEntry, type MentionIndex } from "./mentions";
import { effectiveMode, insertSlash, isGuidance, type SendMode } from "./modes";
import { attachPickedFiles, type PickedFile } from "./picked";
import { assemblePrompt, routingText } from "./prompt";
import { PromptQueues, type QueueResult } from "./queue";
import * as T from "./texts";

export interface SendFailure {
  title: string;
  body: string;
  ambiguous: boolean;
}

export interface ComposerState {
  /** The session whose draft, attempt and queue are shown; null before one is open. */
  sessionId: string | null;
  text: string;
  /** The field's caret as last seen: the menus read the text before it. */
  cursor: number;
  /**
   * Bumped whenever the text changes other than by typing into the field
   * (a session shown, a menu choice, an insert, a send): the field is then
   * given the text again. Typing changes only the field itself.
   */
  replaced: number;
  draftSaved: boolean;
  attachments: Attachment[];
  errors: string[];
  failure: SendFailure | null;
  /** The text whose send failed; sending it again reads as a retry. */
  failedText: string | null;
  gate: RetryGate | null;
  notice: string | null;
  chosenMode: SendMode;
  busy: boolean;
  refreshing: boolean;
  /** Bumped whenever the stored attempt or queue may have changed. */
  version: number;
  mentionIndex: { key: string; index: MentionIndex } | null;
}

export interface ComposerDeps {
  host: ComposerHost;
  /**
   * Sends the assembled prompt to the agent, `classificationText` being all a
   * model router may see of it; rejects as the session controller does.
   */
  sendPrompt(prompt: string, images: ImageAttachment[], classificationText: string): Promise<void>;
  /** Reads the session's history again. */
  hydrate(): Promise<void>;
}

/** What the session's state means for a send. */
export interface SendContext {
  starting: boolean;
  running: boolean;
  goal: boolean;
}

type Read = (current: Attachment[]) => Promise<{ attachments: Attachment[]; errors: string[] }>;

export class ComposerController {
  // Written here alone; other features read `state`.
  private readonly store: Store<ComposerState>;

  get state(): ReadonlyStore<ComposerState> {
    return this.store;
  }

  private readonly queues: PromptQueues;
  private readonly readDeps: AttachmentReadDeps;
  private shown: string | null = null;
  private caret: number | null = null;
  private attachChain: Promise<void> = Promise.resolve();
  private readonly indexes = new Map<string, Promise<MentionIndex>>();
  /** The typed draft not stored yet, with the canceller of its wait. */
  private pendingDraft: { sessionId: string; text: string; cancel: () => void } | null = null;
  /** A new session is opening for the user to write in: what is typed meanwhile is its draft. */
  private typingForNext = false;

  constructor(private readonly deps: ComposerDeps) {
    this.queues = new PromptQueues(deps.host);
    this.readDeps = { newId: deps.host.newId, extractPdf: deps.host.extractPdf };
    this.store = createStore<ComposerState>({
      sessionId: null,
      text: "",
      cursor: 0,
      replaced: 0,
      draftSaved: false,
      attachments: [],
      errors: [],
      failure: null,
      failedText: null,
      gate: null,
      notice: null,
      chosenMode: "now",
      busy: false,
      refreshing: false,
      version: 0,
      mentionIndex: null,
    });
  }

  private get host(): ComposerHost {
    return this.deps.host;
  }

  private patch(p: Partial<ComposerState>): void {
    this.store.set((s) => ({ ...s, ...p }));
  }

  private bump(): void {
    this.store.set((s) => ({ ...s, version: s.version + 1 }));
  }

  private setErrors(errors: string[]): void {
    this.patch({ errors });
  }

  /** Gives the field `text` (with the caret at `caret`, placed after the next drawing, if given). */
  private replaceText(text: string, caret?: number): void {
    if (caret !== undefined) this.caret = caret;
    this.store.set((s) => ({
      ...s,
      text,
      cursor: caret ?? Math.min(s.cursor, text.length),
      replaced: s.replaced + 1,
    }));
  }

  /** The caret position the input should take after the next drawing, once; null when none. */
  takeCaret(): number | null {
    const c = this.caret;
    this.caret = null;
    return c;
  }

  private saveDraft(value: string): void {
    this.dropPendingDraft();
    const sessionId = this.state.get().sessionId;
    if (sessionId) this.storeDraft(sessionId, value);
  }

  private storeDraft(sessionId: string, value: string): void {
    const saved = writeDraft(sessionId, value, this.host.store) && value.length > 0;
    // Typing saves on every frame: the composer is drawn again only when the mark changes.
    const s = this.state.get();
    if (s.sessionId === sessionId && s.draftSaved !== saved) this.patch({ draftSaved: saved });
  }

  private dropPendingDraft(): void {
    this.pendingDraft?.cancel();
    this.pendingDraft = null;
  }

  /** Stores the typed draft now if it still waits for its frame. */
  flushDraft(): void {
    const pending = this.pendingDraft;
    if (!pending) return;
    this.dropPendingDraft();
    this.storeDraft(pending.sessionId, pending.text);
  }

  /** Stores the typed draft whenever the page is hidden or left, and when the composer goes. Returns the remover. */
  keepDraftOnHide(): () => void {
    const remove = this.host.onHide(() => this.flushDraft());
    return () => {
      remove();
      this.flushDraft();
    };
  }

  /**
   * Shows another session: its stored draft replaces the text; text typed
   * before any session was open is kept for the first one.
   */
  showSession(sessionId: string | null): void {
    this.flushDraft();
    // Typed while a new session opened: kept, through any moment with no session, for the first
    // session shown after it.
    const carry = this.typingForNext;
    this.typingForNext = carry && sessionId === null;
    const previous = carry ? null : this.shown;
    this.shown = sessionId;
    this.patch({ sessionId });
    if (this.typingForNext) return;
    const stored = sessionId ? readDrafts(this.host.store)[sessionId] : undefined;
    if (stored !== undefined) {
      this.replaceText(stored, stored.length);
      this.patch({ draftSaved: true });
    } else if (previous !== null || !sessionId) {
      this.replaceText("");
      this.patch({ draftSaved: false });
    } else if (this.state.get().text) {
      this.patch({ draftSaved: writeDraft(sessionId, this.state.get().text, this.host.store) });
    }
    if (previous !== null) this.patch({ attachments: [] });
    this.patch({
      errors: [],
      failure: null,
      failedText: null,
      gate: null,
      notice: null,
      chosenMode: "now",
    });
  }

  /**
   * A new session is being opened for the user to write in, and the field has the focus before it
   * shows: the shown session keeps its stored draft, the field empties, and what is typed meanwhile
   * goes with the next session shown (stored as the old session's draft, it left the new one's
   * field empty the moment it showed).
   */
  typeForNewSession(): void {
    if (this.shown === null) return;
    this.flushDraft();
    this.typingForNext = true;
    this.replaceText("");
  }

  /**
   * The user typed: the text and caret at once, which redraws nothing the
   * field does not already show unless a fact of the draft changed; its
   * stored draft once the frame that shows it is drawn, so storing never
   * delays a key on screen.
   */
  input(text: string, cursor = text.length): void {
    this.patch({ text, cursor });
    const sessionId = this.state.get().sessionId;
    const pending = this.pendingDraft;
    if (pending && pending.sessionId === sessionId) {
      pending.text = text;
      return;
    }
    this.dropPendingDraft();
    if (!sessionId || this.typingForNext) return;
    const cancel = this.host.afterFrame(() => this.flushDraft());
    this.pendingDraft = { sessionId, text, cancel };
  }

  /** The field's caret moved (keys, clicks, selection). */
  moveCursor(cursor: number): void {
    if (this.state.get().cursor !== cursor) this.patch({ cursor });
  }

  /** Empties the draft at once (it was handed elsewhere). */
  clear(): void {
    this.replaceText("");
    this.saveDraft("");
  }

  chooseMode(chosenMode: SendMode): void {
    this.patch({ chosenMode });
  }

  /** Inserts a menu choice (a slash command or a mentioned path) at the caret. */
  choose(key: string, slash: boolean): void {
    const { text, cursor } = this.state.get();
    const next = slash ? insertSlash(text, cursor, key) : insertMention(text, cursor, key);
    this.replaceText(next.text, next.cursor);
    this.saveDraft(next.text);
  }

  /**
   * Takes text handed over by the conversation (selection actions, example
   * prompts): each text once, after what the user already typed; blank
   * texts are ignored. `taken` runs after each. Returns the remover.
   */
  watchInserts(inserts: Listen<string>, taken: () => void): () => void {
    return inserts((text) => {
      if (text.trim() === "") return;
      const draft = this.state.get().text;
      const next = draft.trim() ? `${draft.replace(/\s+$/, "")}\n\n${text}` : text;
      this.replaceText(next, next.length);
      this.saveDraft(next);
      taken();
    });
  }

  /** Files dropped on the window, read once each through the host's grant. Returns the remover. */
  watchDrops(): () => void {
    try {
      return this.host.onDrag((event) => {
        if (event.kind !== "drop" || !event.paths.length) return;
        this.attach((cur) =>
          attachDroppedFiles(event.paths, cur, this.host.readDropped, this.readDeps),
        );
      });
    } catch (err) {
      this.setErrors([T.DROP_LISTENER_FAILED + errorText(err)]);
      return () => {};
    }
  }

  // Reads run one after another, each against the attachments as they are then.
  private attach(read: Read): void {
    this.attachChain = this.attachChain.then(async () => {
      const r = await read(this.state.get().attachments);
      if (r.attachments.length)
        this.patch({ attachments: [...this.state.get().attachments, ...r.attachments] });
      this.setErrors(r.errors);
    });
  }

  attachFiles(files: PickedFile[]): void {
    if (files.length) this.attach((cur) => attachPickedFiles(files, cur, this.readDeps));
  }

  removeAttachment(id: string): void {
    this.patch({ attachments: this.state.get().attachments.filter((a) => a.id !== id) });
  }

  // ---- the stored attempt and queue of the shown session

  attempt(): PromptAttempt | null {
    const sessionId = this.state.get().sessionId;
    return sessionId ? pendingAttempt(sessionId, this.host.store) : null;
  }

  queue() {
    const sessionId = this.state.get().sessionId;
    return sessionId
      ? { prompts: this.queues.list(sessionId), state: this.queues.state(sessionId) }
      : null;
  }

  /** Sends the next queued prompt when the session is ready and nothing is unconfirmed. */
  drainQueue(): void {
    const sessionId = this.state.get().sessionId;
    if (!sessionId || !this.queues.list(sessionId).length) return;
    const snapshot = () =>
      JSON.stringify([this.queues.list(sessionId), this.queues.state(sessionId)]);
    const before = snapshot();
    void this.queues
      .drainOnce(sessionId, true, (t) => this.deps.sendPrompt(t, [], t))
      .then(() => {
        if (snapshot() !== before) this.bump();
      });
  }

  private queueAction(run: (sessionId: string) => QueueResult): void {
    const sessionId = this.state.get().sessionId;
    if (!sessionId) return;
    const r = run(sessionId);
    this.bump();
    this.setErrors(r.ok ? [] : [r.message]);
  }

  removeQueued(id: string): void {
    this.queueAction((sessionId) => this.queues.remove(sessionId, id));
  }

  resumeQueue(): void {
    this.queueAction((sessionId) => this.queues.resume(sessionId));
  }

  confirmQueueRetry(): void {
    this.queueAction((sessionId) => this.queues.confirmRetry(sessionId));
  }

  // ---- mentions

  /**
   * Makes sure the mention index of `cwd` exists: one per project, made
   * again when `key` (the files' refresh key and the folder) changes.
   * Returns the canceller for the answer.
   */
  loadMentionIndex(cwd: string, key: string): () => void {
    let index = this.indexes.get(key);
    if (!index) {
      index = buildMentionIndex((rel) => this.listFolder(cwd, rel));
      this.indexes.clear();
      this.indexes.set(key, index);
    }
    let live = true;
    void index.then((built) => live && this.patch({ mentionIndex: { key, index: built } }));
    return () => {
      live = false;
    };
  }

  private async listFolder(root: string, relativePath: string): Promise<ListedEntry[]> {
    const reply = await listProjectFiles(this.host.invoke, folderArguments(root, relativePath));
    const entries = (reply as { entries?: unknown } | null)?.entries;
    return Array.isArray(entries) ? (entries as ListedEntry[]) : [];
  }

  // ---- sending

  async submit(ctx: SendContext): Promise<void> {
    // A send or a crash during it resolves against the stored draft.
    this.flushDraft();
    const { sessionId, text: draft, attachments: atts, chosenMode, gate } = this.state.get();
    if (!draft.trim() && !atts.length) return;
    if (!sessionId) return this.setErrors([T.PICK_SESSION_FIRST]);
    // The shown session is not the one the text was typed for: it goes once the new one shows.
    if (ctx.starting || this.typingForNext) return this.setErrors([T.STILL_OPENING]);
    const sendMode = effectiveMode(chosenMode, {
      streaming: ctx.running,
      goalActive: ctx.goal,
      attachmentCount: atts.length,
    });
    this.patch({ notice: null });
    if (sendMode === "queue") {
      const r = this.queues.enqueue(sessionId, draft.trim(), atts.length);
      this.bump();
      if (!r.ok) return this.setErrors([r.message]);
      this.patch({ errors: [] });
      this.replaceText("");
      this.saveDraft("");
      return;
    }
    // One send now at a time; queueing stays open meanwhile.
    if (this.state.get().busy) return;
    // The text whose send was not confirmed waits for the user's release.
    if (!gateAllows(gate, draft)) return;
    // Checked again inside the send; refused here so the draft and the feedback stay as they are.
    if (pendingAttempt(sessionId, this.host.store)) return this.setErrors([T.ATTEMPT_PENDING]);
    const assembled = assemblePrompt(draft, atts, isGuidance(sendMode, ctx.goal));
    this.patch({ busy: true, errors: [], failure: null, attachments: [] });
    this.replaceText("");
    const r = await sendNow(
      sessionId,
      draft,
      atts.length,
      () => this.deps.sendPrompt(assembled.prompt, assembled.images, routingText(draft, atts)),
      this.host,
    );
    this.patch({ busy: false });
    this.bump();
    if (r.status === "sent") {
      this.patch({ gate: null, failedText: null });
      // The stored draft stays until the agent took the prompt: after a crash it is what the user resolves against.
      this.saveDraft(this.state.get().text);
      if (r.warning) this.patch({ notice: r.warning });
      return;
    }
    if (!this.state.get().text) this.replaceText(draft);
    if (!this.state.get().attachments.length) this.patch({ attachments: atts });
    if (r.status === "refused") return this.setErrors([r.message]);
    this.patch({
      failure: { title: r.title, body: r.body, ambiguous: r.ambiguous },
      failedText: draft,
    });
    if (r.ambiguous) this.patch({ gate: closeGate(draft) });
  }

  async refreshHistory(): Promise<void> {
    this.patch({ refreshing: true });
    try {
      await this.deps.hydrate();
      this.store.set((s) => ({ ...s, gate: s.gate && markRefreshed(s.gate) }));
    } catch (err) {
      this.setErrors([errorText(err)]);
    } finally {
      this.patch({ refreshing: false });
    }
  }

  /** The user's decision on the session's unconfirmed send. */
  resolve(resolution: Resolution): void {
    this.flushDraft();
    const { sessionId, text, attachments } = this.state.get();
    const attempt = this.attempt();
    if (!sessionId || !attempt) return;
    const r = resolveAttempt(
      sessionId,
      attempt.id,
      resolution,
      { text, attachmentCount: attachments.length },
      this.host.store,
    );
    this.bump();
    if (!r.ok) return this.setErrors([r.message]);
    this.patch({ errors: [], failure: null, notice: r.message });
    if (resolution === "retry") {
      this.store.set((s) => ({ ...s, gate: s.gate && allowResend(markRefreshed(s.gate)) }));
      return;
    }
    this.patch({ gate: null, failedText: null });
    if (r.clearDraft) {
      this.replaceText("");
      this.patch({ draftSaved: false });
    }
    if (r.clearAttachments) this.patch({ attachments: [] });
  }

  /** Releases the text of a failed send after the history was checked. */
  allowFromFailure(): void {
    if (this.attempt()) return this.resolve("retry");
    this.store.set((s) => ({ ...s, gate: s.gate && allowResend(s.gate), failure: null }));
  }
}
