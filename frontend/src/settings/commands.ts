// The settings' commands, typed. The collab preference is answered only
// by a companion server: the desktop back end has no such command.
import type { CollabMode } from "./hub/texts";

export type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export const getCollabAutoStart = (invoke: Invoke, binary: string | null) => invoke<string>("get_ruvo_collab_auto_start", { binary });
export const setCollabAutoStart = (invoke: Invoke, mode: CollabMode, binary: string | null) =>
  invoke<{ mode: string }>("set_ruvo_collab_auto_start", { mode, binary });
