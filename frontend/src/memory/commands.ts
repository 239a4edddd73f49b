// The memory settings' back-end commands, each as one typed function: the
// only place in the page that spells their names. Each rejects with the
// back end's text.
import type { InvokeWithArgs } from "../host/invoke";

export const getMemorySettings = (
  invoke: InvokeWithArgs,
  binary: string | null,
  legacyExplicitChoice: boolean,
) => invoke("get_ruvo_memory_settings", { binary, legacyExplicitChoice });

/** Answers the backend in force. */
export const setMemoryBackend = (invoke: InvokeWithArgs, binary: string | null, backend: string) =>
  invoke("set_ruvo_memory_backend", { binary, backend });

/** Answers the address in force. */
export const setHindsightUrl = (invoke: InvokeWithArgs, binary: string | null, url: string) =>
  invoke("set_ruvo_hindsight_url", { binary, url });

/** Answers an object with the HTTP `status` of the readiness check. */
export const testHindsight = (invoke: InvokeWithArgs, binary: string | null, url: string) =>
  invoke("test_ruvo_hindsight", { binary, url });
