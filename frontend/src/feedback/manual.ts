// The manual report dialog's state: the form, one send at a time, and the
// answer's text. The form clears on success only. Single-threaded.
import { createStore, type ReadonlyStore, type Store } from "../ui/store";
import { postJson, type ServiceDeps } from "./controller";
import { manualBody, readAnswer, type ManualForm } from "./reports";
import {
  REPORT_FAILED,
  REPORT_NOT_CONFIGURED,
  REPORT_NOT_CONFIRMED,
  REPORT_RECEIVED,
} from "./texts";

export const FIELD_LIMITS = {
  title: 160,
  description: 4_000,
  expected: 2_000,
  steps: 4_000,
  actual: 2_000,
} as const;

export interface ReportNotice {
  ok: boolean;
  text: string;
}
export interface ManualReportState {
  open: boolean;
  form: ManualForm;
  sending: boolean;
  notice: ReportNotice | null;
}

const EMPTY: ManualForm = {
  category: "bug",
  title: "",
  description: "",
  expected: "",
  steps: "",
  actual: "",
};

/** Whether the form may be sent: summary and description given. */
export const formComplete = (f: ManualForm) => f.title.trim() !== "" && f.description.trim() !== "";

export class ManualReportController {
  private readonly store: Store<ManualReportState> = createStore<ManualReportState>({
    open: false,
    form: EMPTY,
    sending: false,
    notice: null,
  });

  constructor(private readonly deps: Omit<ServiceDeps, "store" | "now">) {}

  get state(): ReadonlyStore<ManualReportState> {
    return this.store;
  }
  /** Whether this build can send at all. */
  get configured(): boolean {
    return this.deps.baseUrl !== "";
  }

  open(): void {
    this.store.set((s) => ({ ...s, open: true }));
  }
  /** Closes the dialog; what was typed stays for the next opening. */
  close(): void {
    this.store.set((s) => ({ ...s, open: false, notice: s.notice?.ok ? null : s.notice }));
  }
  edit(patch: Partial<ManualForm>): void {
    this.store.set((s) => ({ ...s, form: { ...s.form, ...patch } }));
  }

  async send(): Promise<void> {
    const s = this.store.get();
    if (s.sending || !formComplete(s.form)) return;
    if (!this.configured) {
      this.store.set((x) => ({ ...x, notice: { ok: false, text: REPORT_NOT_CONFIGURED } }));
      return;
    }
    this.store.set((x) => ({ ...x, sending: true, notice: null }));
    let notice: ReportNotice;
    let form = s.form;
    try {
      const res = await postJson(this.deps, "/api/bugs", manualBody(s.form, this.deps.technical()));
      const answer = await readAnswer(res, true);
      if (answer.ok) {
        notice = { ok: true, text: REPORT_RECEIVED(answer.reference ?? "") };
        form = EMPTY;
      } else notice = { ok: false, text: answer.error ?? REPORT_NOT_CONFIRMED };
    } catch (e) {
      // A network failure's own text is the engine's English: the plain text stands in.
      const message = e instanceof Error && !(e instanceof TypeError) ? e.message : "";
      notice = { ok: false, text: message || REPORT_FAILED };
    }
    this.store.set((x) => ({ ...x, sending: false, notice, form }));
  }
}
