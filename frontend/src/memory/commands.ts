// The memory settings' back-end commands in the form the memory controller
// calls them; their names and records are the generated module's. Each
// rejects with the back end's text.
import * as G from "../contract/commands.gen";
import type { InvokeWithArgs } from "../host/invoke";

export const getMemorySettings = (
  invoke: InvokeWithArgs,
  binary: string | null,
  legacyExplicitChoice: boolean,
) => G.getRuvoMemorySettings(invoke, { binary, legacyExplicitChoice });

/** Answers the backend in force. */
export const setMemoryBackend = (invoke: InvokeWithArgs, binary: string | null, backend: string) =>
  G.setRuvoMemoryBackend(invoke, { binary, backend });

/** Answers the address in force. */
export const setHindsightUrl = (invoke: InvokeWithArgs, binary: string | null, url: string) =>
  G.setRuvoHindsightUrl(invoke, { binary, url });

/** Answers the HTTP `status` of the readiness check. */
export const testHindsight = (invoke: InvokeWithArgs, binary: string | null, url: string) =>
  G.testRuvoHindsight(invoke, { binary, url });
