// What the page's wiring hands the three manager dialogs and the card.
import type { ReadonlyStore } from "../ui/store";
import type { SessionState } from "../agent/state";
import type { IntegrationsCard } from "./card";
import type { McpDeps } from "./mcp";
import type { PipelineDeps } from "./pipelines";

export interface ManagersWiring {
  deps: McpDeps & PipelineDeps;
  session: ReadonlyStore<SessionState>;
  card: IntegrationsCard;
}
