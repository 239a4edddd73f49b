// The manual report dialog: the warning, the category, the two required
// fields, the optional details and the answer's line.
import { useStore } from "../ui/store";
import { Modal } from "../ui/Modal";
import { FIELD_LIMITS, formComplete, type ManualReportController } from "./manual";
import type { Category, ManualForm } from "./reports";
import * as T from "./texts";
import "./feedback.css";

type TextField = Exclude<keyof ManualForm, "category">;

function Field(p: {
  label: string;
  field: TextField;
  form: ManualForm;
  rows?: number;
  required?: boolean;
  onEdit: (patch: Partial<ManualForm>) => void;
}) {
  const value = p.form[p.field];
  const max = FIELD_LIMITS[p.field];
  const onInput = (e: Event) =>
    p.onEdit({ [p.field]: (e.currentTarget as HTMLInputElement).value } as Partial<ManualForm>);
  return (
    <label class="modal__label report-dialog__field">
      <span>
        {p.label}
        {p.required && <span aria-hidden="true"> *</span>}
      </span>
      {p.rows ? (
        <textarea
          class="modal__input"
          rows={p.rows}
          maxLength={max}
          required={p.required}
          value={value}
          onInput={onInput}
        />
      ) : (
        <input
          class="modal__input"
          maxLength={max}
          required={p.required}
          value={value}
          onInput={onInput}
        />
      )}
      <span class="report-dialog__count">
        {value.length}/{max.toLocaleString("pt-BR")}
      </span>
    </label>
  );
}

function Details(p: { form: ManualForm; onEdit: (patch: Partial<ManualForm>) => void }) {
  return (
    <details class="report-dialog__details">
      <summary>{T.REPORT_DETAILS}</summary>
      <Field label={T.REPORT_EXPECTED} field="expected" rows={2} {...p} />
      <Field label={T.REPORT_STEPS} field="steps" rows={3} {...p} />
      <Field label={T.REPORT_ACTUAL} field="actual" rows={2} {...p} />
    </details>
  );
}

export function ReportDialog(p: {
  report: ManualReportController;
  returnFocus?: () => HTMLElement | null;
}) {
  const s = useStore(p.report.state);
  const edit = (patch: Partial<ManualForm>) => p.report.edit(patch);
  const close = () => p.report.close();
  return (
    <Modal
      eyebrow={T.REPORT_EYEBROW}
      title={T.REPORT_TITLE}
      labelId="report-dialog-title"
      onCancel={close}
      class="report-dialog"
      returnFocus={p.returnFocus}
    >
      <p class="report-dialog__warning">{T.REPORT_WARNING}</p>
      <label class="modal__label">
        <span>{T.REPORT_CATEGORY}</span>
        <select
          class="modal__input"
          value={s.form.category}
          onChange={(e) =>
            edit({ category: (e.currentTarget as HTMLSelectElement).value as Category })
          }
        >
          {T.REPORT_CATEGORIES.map((c) => (
            <option key={c.id} value={c.id}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      <Field label={T.REPORT_SUMMARY} field="title" required form={s.form} onEdit={edit} />
      <Field
        label={T.REPORT_DESCRIPTION}
        field="description"
        rows={4}
        required
        form={s.form}
        onEdit={edit}
      />
      <Details form={s.form} onEdit={edit} />
      {!p.report.configured && <p class="modal__description">{T.REPORT_NOT_CONFIGURED}</p>}
      {s.notice && (
        <p
          class={s.notice.ok ? "report-dialog__received" : "modal__error"}
          role={s.notice.ok ? "status" : "alert"}
        >
          {s.notice.text}
        </p>
      )}
      <div class="modal__actions">
        <button type="button" onClick={close}>
          {T.REPORT_CLOSE}
        </button>
        <button
          type="button"
          class="modal__primary"
          disabled={!p.report.configured || s.sending || !formComplete(s.form)}
          onClick={() => void p.report.send()}
        >
          {s.sending ? T.REPORT_SENDING : T.REPORT_SEND}
        </button>
      </div>
    </Modal>
  );
}
