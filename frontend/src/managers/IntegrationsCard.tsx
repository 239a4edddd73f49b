// The card "Skills e MCP" of the activity view: the current project's and
// the global skills and MCP servers as switches, and the ways into the
// two managers.
import { useEffect, useState } from "preact/hooks";
import type { InstalledSkill, McpServerSummary } from "../contract/commands.gen";
import { useStore } from "../ui/store";
import type { IntegrationsCard as Card } from "./card";
import * as T from "./texts";
import "./managers.css";

export interface IntegrationsCardProps {
  card: Card;
  /** The project folder and the agent path: a change asks both lists again. */
  project: string | null;
  binary: string;
  /** A turn runs: the switches wait. */
  running: boolean;
  openSkills: () => void;
  openMcp: () => void;
}

function Switch(p: {
  label: string;
  kind: string;
  on: boolean;
  disabled: boolean;
  flip: () => void;
}) {
  return (
    <label class="integrations__item">
      <input type="checkbox" role="switch" checked={p.on} disabled={p.disabled} onChange={p.flip} />
      <span class="integrations__name">{p.label}</span>
      <span class="chip">{p.kind}</span>
    </label>
  );
}

function Section(p: {
  title: string;
  skills: InstalledSkill[];
  servers: McpServerSummary[];
  locked: boolean;
  card: Card;
}) {
  const empty = p.skills.length === 0 && p.servers.length === 0;
  return (
    <section class="integrations__section">
      <h4>{p.title}</h4>
      {empty && <p class="managers__hint">{T.CARD_EMPTY}</p>}
      {p.skills.map((s) => (
        <Switch
          key={`s:${s.folderName}`}
          label={s.name}
          kind="skill"
          on={s.enabled}
          disabled={p.locked}
          flip={() => void p.card.toggleSkill(s)}
        />
      ))}
      {p.servers.map((m) => (
        <Switch
          key={`m:${m.sourceKey}:${m.name}`}
          label={m.name}
          kind="MCP"
          on={m.enabled}
          disabled={p.locked || !m.manageable}
          flip={() => void p.card.toggleServer(m)}
        />
      ))}
    </section>
  );
}

export function IntegrationsCardView(p: IntegrationsCardProps) {
  const [open, setOpen] = useState(false);
  const s = useStore(p.card.state);
  useEffect(() => {
    if (open) void p.card.load();
  }, [open, p.project, p.binary]);
  const locked = p.running || s.pending || s.loading;
  const mine = <I extends { scope: string }>(items: I[], project: boolean) =>
    items.filter((i) => (i.scope === "project") === project);
  return (
    <section class="integrations" aria-label={T.CARD_TITLE}>
      <button
        type="button"
        class="integrations__toggle"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span>{T.CARD_TITLE}</span>
        <span class="integrations__summary">{T.CARD_SUBTITLE}</span>
      </button>
      {open && (
        <div class="integrations__body" aria-busy={s.loading}>
          {s.error && (
            <p class="managers__error" role="alert">
              {s.error}
            </p>
          )}
          {s.saved && <p class="managers__success">{T.CARD_SAVED}</p>}
          {!s.loaded && <p class="managers__hint">{T.SKILL_LOADING}</p>}
          {s.loaded && p.project !== null && (
            <Section
              title={T.CARD_PROJECT}
              skills={mine(s.skills, true)}
              servers={mine(s.servers, true)}
              locked={locked}
              card={p.card}
            />
          )}
          {s.loaded && (
            <Section
              title={T.CARD_GLOBAL}
              skills={mine(s.skills, false)}
              servers={mine(s.servers, false)}
              locked={locked}
              card={p.card}
            />
          )}
          <div class="managers__actions">
            <button type="button" onClick={() => void p.card.load()}>
              {T.CARD_REFRESH}
            </button>
            <button type="button" onClick={p.openSkills}>
              {T.CARD_SKILLS}
            </button>
            <button type="button" onClick={p.openMcp}>
              {T.CARD_MCP}
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
