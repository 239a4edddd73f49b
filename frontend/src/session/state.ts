// The controller's observable state: its starting value. The types live
// below the controller and the screens, which both read them.
import type { SessionState } from "../agent/state";
import { BOOT_DETAIL } from "./texts";

export * from "../agent/state";
export { MAX_SUBAGENTS } from "../agent/subagents";

export function initialSessionState(): SessionState {
  return {
    status: "desconectado",
    statusDetail: BOOT_DETAIL,
    probe: { available: false, binary: null, version: null, currentDir: "", error: null },
    cwd: "",
    binary: "",
    messages: [],
    activity: [],
    session: null,
    subagents: [],
    subagentsLoading: false,
    subagentsError: null,
    subagentsLive: false,
    subagentTranscripts: {},
    uiRequest: null,
    goalState: null,
    stderr: [],
    commandOutput: "",
    mcpCommandOutput: "",
    isBooting: true,
  };
}
