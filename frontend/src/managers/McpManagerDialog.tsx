// "Servidores MCP" (a chunk of its own, loaded when first opened): the
// configured servers, the add form and the import, over one McpController
// built when the dialog opens.
import { useEffect, useMemo } from "preact/hooks";
import { isConnected, type SessionState } from "../agent/state";
import type { McpServerSummary } from "../contract/commands.gen";
import { useStore, type ReadonlyStore } from "../ui/store";
import { McpForm } from "./McpForm";
import { McpImport } from "./McpImport";
import { McpController, type McpDeps, type McpState, type McpTab } from "./mcp";
import { byScope } from "./model";
import { Confirm, Group, ManagerFrame, StatusError } from "./parts";
import * as T from "./texts";
import "./managers.css";

export interface McpDialogProps {
  deps: McpDeps;
  session: ReadonlyStore<SessionState>;
  /** Opens on the add tab with the browser preset. */
  preset?: boolean;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}

function ServerCard({ s, mcp, busy }: { s: McpServerSummary; mcp: McpController; busy: boolean }) {
  return (
    <article class="managers__card">
      <header>
        <strong>{s.name}</strong>
        <span class={s.enabled ? "managers__on" : "managers__off"}>
          {s.enabled ? T.MCP_ON : T.MCP_OFF}
        </span>
        <span class="chip">{s.transport.toUpperCase()}</span>
      </header>
      <p class="managers__meta">{s.sourceLabel}</p>
      {s.executable && <p class="managers__meta">{T.mcpExecutable(s.executable)}</p>}
      {s.endpointHost && <p class="managers__meta">{s.endpointHost}</p>}
      {s.hasCredentials && <p class="managers__meta">{T.MCP_CREDENTIALS}</p>}
      {s.manageable ? (
        <div class="managers__actions">
          <button type="button" disabled={busy} onClick={() => void mcp.toggle(s)}>
            {s.enabled ? T.DISABLE : T.ENABLE}
          </button>
          <button
            type="button"
            class="button--danger"
            disabled={busy}
            onClick={() => mcp.askRemove(s)}
          >
            {T.MCP_REMOVE}
          </button>
        </div>
      ) : (
        <p class="managers__mark">{T.MCP_UNMANAGED}</p>
      )}
    </article>
  );
}

function ServerList({ s, mcp }: { s: McpState; mcp: McpController }) {
  if (s.listError && !s.list)
    return (
      <div class="empty-state managers__empty">
        <p>{T.LOADING_FAILED}</p>
        <StatusError text={s.listError} retry={() => void mcp.load()} />
      </div>
    );
  if (!s.list) return <p class="managers__hint">{T.MCP_LOADING}</p>;
  const [user, project] = byScope(s.list.servers);
  const busy = s.busy !== null;
  return (
    <div class="managers__list">
      <p class="managers__hint">{s.loading ? T.MCP_LOADING : T.mcpRead(s.list.servers.length)}</p>
      {s.listError && <StatusError text={s.listError} retry={() => void mcp.load()} />}
      {s.list.warnings.map((w, i) => (
        <p key={i} class="managers__warning">
          {w}
        </p>
      ))}
      {s.list.servers.length === 0 && (
        <div class="empty-state managers__empty">
          <p>{T.MCP_EMPTY}</p>
          <button type="button" class="button--primary" onClick={() => mcp.setTab("add")}>
            {T.MCP_FIRST}
          </button>
        </div>
      )}
      {[
        [T.GROUP_USER, user],
        [T.GROUP_PROJECT, project],
      ].map(([title, items]) =>
        (items as McpServerSummary[]).length === 0 ? null : (
          <Group key={title as string} title={title as string}>
            {(items as McpServerSummary[]).map((x) => (
              <ServerCard key={`${x.scope}:${x.sourceKey}:${x.name}`} s={x} mcp={mcp} busy={busy} />
            ))}
          </Group>
        ),
      )}
    </div>
  );
}

function RuvoResult({
  s,
  mcp,
  session,
}: {
  s: McpState;
  mcp: McpController;
  session: SessionState;
}) {
  if (!isConnected(session.status)) return null;
  const running = session.status === "executando";
  const busy = s.busy !== null || running;
  return (
    <footer class="managers__ruvo">
      <div class="managers__row">
        <button type="button" disabled={busy} onClick={() => void mcp.ask("list")}>
          {s.busy === "list" ? T.MCP_LISTING : T.MCP_LIST_RUVO}
        </button>
        <span class="managers__hint">{T.MCP_FOOTER}</span>
        <button type="button" disabled={busy} onClick={() => void mcp.ask("reload")}>
          {s.busy === "reload" ? T.MCP_RELOADING : T.MCP_RELOAD}
        </button>
      </div>
      {session.mcpCommandOutput && (
        <section class="managers__output">
          <h3>{T.MCP_RUVO_RESULT}</h3>
          <pre>{session.mcpCommandOutput}</pre>
        </section>
      )}
    </footer>
  );
}

export default function McpManagerDialog(p: McpDialogProps) {
  const mcp = useMemo(() => new McpController(p.deps, p.preset), []);
  const s = useStore(mcp.state);
  const session = useStore(p.session);
  const project = p.deps.where().projectPath;
  useEffect(() => void mcp.load(), []);
  const tabs: [McpTab, string][] = [
    ["list", `${T.MCP_TAB_LIST} · ${s.list?.servers.length ?? 0}`],
    ["add", T.MCP_TAB_ADD],
    ["import", T.MCP_TAB_IMPORT],
  ];
  return (
    <ManagerFrame
      eyebrow={T.MCP_EYEBROW}
      title={T.MCP_TITLE}
      labelId="velmo-mcp-title"
      intro={T.MCP_INTRO}
      onClose={p.onClose}
      returnFocus={p.returnFocus}
      tabs={tabs}
      tab={s.tab}
      onTab={(t) => mcp.setTab(t)}
      refresh={{ label: T.MCP_REFRESH, run: () => void mcp.load(), disabled: s.loading }}
      state={s}
      footer={<RuvoResult s={s} mcp={mcp} session={session} />}
    >
      {s.tab === "list" && <ServerList s={s} mcp={mcp} />}
      {s.tab === "add" && <McpForm s={s} mcp={mcp} project={project} />}
      {s.tab === "import" && <McpImport s={s} mcp={mcp} project={project} />}
      {s.confirm?.kind === "remove" && (
        <Confirm
          title={T.MCP_REMOVE_TITLE}
          body={T.mcpRemoveBody(s.confirm.server.name, s.confirm.server.sourceLabel)}
          confirm={T.MCP_REMOVE_CONFIRM}
          onConfirm={() => void mcp.remove()}
          onCancel={() => mcp.cancelConfirm()}
        />
      )}
      {s.confirm?.kind === "credentials" && (
        <Confirm
          title={T.MCP_CREDENTIALS_TITLE}
          body={T.MCP_CREDENTIALS_BODY}
          confirm={T.MCP_CREDENTIALS_CONFIRM}
          onConfirm={() => void mcp.importSelected(true)}
          onCancel={() => mcp.cancelConfirm()}
        />
      )}
    </ManagerFrame>
  );
}
