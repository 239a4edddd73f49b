// The "Adicionar MCP" tab: the server's fields by transport.
import type { McpController, McpState } from "./mcp";
import { ScopeSelect } from "./parts";
import type { McpForm as Form } from "./requests";
import * as T from "./texts";

function Text(p: {
  label: string;
  value: string;
  onInput: (v: string) => void;
  area?: boolean;
  required?: boolean;
  maxLength?: number;
}) {
  const onInput = (e: Event) =>
    p.onInput((e.currentTarget as HTMLInputElement | HTMLTextAreaElement).value);
  return (
    <label class="managers__field">
      <span>{p.label}</span>
      {p.area ? (
        <textarea rows={3} value={p.value} onInput={onInput} spellcheck={false} />
      ) : (
        <input
          value={p.value}
          onInput={onInput}
          required={p.required}
          maxLength={p.maxLength}
          spellcheck={false}
        />
      )}
    </label>
  );
}

export function McpForm({
  s,
  mcp,
  project,
}: {
  s: McpState;
  mcp: McpController;
  project: string | null;
}) {
  const f = s.form;
  const set = (p: Partial<Form>) => mcp.setForm(p);
  return (
    // The browser's own checks would block a timeout off the 1,000 step; a bad
    // timeout is left out of the request instead, and blank fields get the back end's text.
    <form
      class="managers__form"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void mcp.save();
      }}
    >
      <Text
        label={T.MCP_NAME}
        value={f.name}
        required
        maxLength={100}
        onInput={(name) => set({ name })}
      />
      <div class="managers__grid">
        <ScopeSelect
          label={T.MCP_SCOPE}
          value={f.scope}
          project={project}
          onChange={(scope) => set({ scope })}
        />
        <label class="managers__field">
          <span>{T.MCP_TRANSPORT}</span>
          <select
            value={f.transport}
            onChange={(e) =>
              set({ transport: (e.currentTarget as HTMLSelectElement).value as Form["transport"] })
            }
          >
            {T.MCP_TRANSPORTS.map((t) => (
              <option key={t.id} value={t.id}>
                {t.label}
              </option>
            ))}
          </select>
        </label>
        <label class="managers__field">
          <span>{T.MCP_TIMEOUT}</span>
          <input
            type="number"
            min={0}
            step={1000}
            value={f.timeout}
            onInput={(e) => set({ timeout: (e.currentTarget as HTMLInputElement).value })}
          />
        </label>
      </div>
      {f.transport === "stdio" ? (
        <>
          <Text
            label={T.MCP_COMMAND}
            value={f.command}
            required
            onInput={(command) => set({ command })}
          />
          <Text label={T.MCP_ARGS} value={f.args} area onInput={(args) => set({ args })} />
          <Text label={T.MCP_CWD} value={f.cwd} onInput={(cwd) => set({ cwd })} />
          <Text label={T.MCP_ENV} value={f.env} area onInput={(env) => set({ env })} />
        </>
      ) : (
        <>
          <Text label={T.MCP_URL} value={f.url} required onInput={(url) => set({ url })} />
          <Text
            label={T.MCP_HEADERS}
            value={f.headers}
            area
            onInput={(headers) => set({ headers })}
          />
        </>
      )}
      <p class="managers__hint">{T.MCP_SECRET_HINT}</p>
      <div class="managers__actions">
        <button
          type="submit"
          class="button--primary"
          disabled={f.name.trim() === "" || s.busy !== null}
        >
          {s.busy === "save" ? T.MCP_SAVING : T.MCP_SAVE}
        </button>
      </div>
    </form>
  );
}
