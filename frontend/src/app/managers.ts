// The managers feature: skills, MCP servers, pipelines and teams, and the
// integrations card, run in the current session's folder.
import { isGoalBusy } from "../catalog-actions/actions";
import { openDialog } from "../host";
import { IntegrationsCard } from "../managers/card";
import { managerCommands } from "../managers/commands";
import { PICKERS } from "../managers/pickers";
import { where } from "../managers/requests";
import type { ManagersWiring } from "../managers/wiring";
import type { PageHost } from "./host";
import type { SessionFeature } from "./session";

/** Builds the managers' deps and the integrations card. Page thread; once per page. */
export function buildManagers(host: PageHost, { session, opener }: SessionFeature): ManagersWiring {
  const commands = managerCommands(host.invoke);
  const here = () => where(session.state.get().binary, opener.current.get()?.cwd);
  return {
    deps: {
      commands,
      where: here,
      desktop: host.desktop(),
      pick: (kind) => openDialog(host.bridge, PICKERS[kind]),
      runMcpCommand: (args) => session.runMcpCommand(args),
      runGoalCommand: (action, args) => session.runGoalCommand(action, args),
      canRun: () => {
        const s = session.state.get();
        return s.status === "pronto" && !isGoalBusy(s.goalState?.status ?? null);
      },
    },
    session: session.state,
    card: new IntegrationsCard({ commands, where: here }),
  };
}
