// The "Importar" tab of the MCP dialog: the source, the preview and its selection.
import type { McpController, McpState } from "./mcp";
import { mcpCandidateMarks, mcpSelectable } from "./model";
import { ScopeSelect, SourceRow } from "./parts";
import * as T from "./texts";

export function McpImport({
  s,
  mcp,
  project,
}: {
  s: McpState;
  mcp: McpController;
  project: string | null;
}) {
  const busy = s.busy !== null;
  return (
    <div class="managers__form">
      <p class="managers__intro">{T.MCP_IMPORT_INTRO}</p>
      <ScopeSelect
        label={T.MCP_IMPORT_TARGET}
        value={s.form.scope}
        project={project}
        onChange={(scope) => mcp.setForm({ scope })}
      />
      <SourceRow
        label={T.MCP_IMPORT_SOURCE}
        value={s.source}
        hint={T.MCP_SOURCE_HINT}
        desktop={mcp.desktop}
        typedAction={T.MCP_READ_FILE}
        busy={busy}
        onInput={(v) => mcp.setSource(v)}
        onPick={() => void mcp.choose()}
        onRead={() => void mcp.previewImport()}
      />
      {s.preview && s.preview.candidates.length === 0 && (
        <div class="empty-state managers__empty">
          <strong>{T.MCP_IMPORT_EMPTY}</strong>
          <p>{T.MCP_IMPORT_EMPTY_BODY}</p>
        </div>
      )}
      {s.preview && s.preview.candidates.length > 0 && (
        <>
          <p class="managers__meta">{`${s.preview.sourcePath} → ${s.preview.targetPath}`}</p>
          <ul class="managers__candidates">
            {s.preview.candidates.map((c) => {
              const selectable = mcpSelectable(c);
              return (
                <li key={c.name} class={selectable ? "" : "managers__unavailable"}>
                  <label>
                    <input
                      type="checkbox"
                      disabled={!selectable || busy}
                      checked={s.selected.includes(c.name)}
                      onChange={(e) =>
                        mcp.select(c.name, (e.currentTarget as HTMLInputElement).checked)
                      }
                    />
                    <span class="managers__marked">
                      <span class="managers__marks">
                        <strong>{c.name}</strong>
                        <span class="chip">{c.transport.toUpperCase()}</span>
                        {mcpCandidateMarks(c).map((mark) => (
                          <span key={mark} class="managers__mark">
                            {mark}
                          </span>
                        ))}
                      </span>
                    </span>
                  </label>
                </li>
              );
            })}
          </ul>
          <div class="managers__actions managers__sticky">
            <span class="managers__hint">{T.mcpSelected(s.selected.length)}</span>
            <button
              type="button"
              class="button--primary"
              disabled={s.selected.length === 0 || busy}
              onClick={() => void mcp.importSelected()}
            >
              {s.busy === "import" ? T.MCP_IMPORTING : T.MCP_IMPORT}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
