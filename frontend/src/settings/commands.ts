// The settings' back-end commands, each as one typed function: the only
// place in the page that spells their names. The phone preference is
// answered only by a companion server (the desktop back end has no such
// command). Each rejects with the back end's text.
import type { InvokeWithArgs } from "../host/invoke";
import type { CollabMode } from "./hub/texts";

/** The mode new interactive sessions are shared with. */
export const getCollabAutoStart = (invoke: InvokeWithArgs, binary: string | null) =>
  invoke("get_ruvo_collab_auto_start", { binary });

/** Stores the mode; answers an object with the `mode` in force. */
export const setCollabAutoStart = (
  invoke: InvokeWithArgs,
  mode: CollabMode,
  binary: string | null,
) => invoke("set_ruvo_collab_auto_start", { mode, binary });

/** The companion's shared sessions: answers `{hosts}`. */
export const listCollabSessions = (invoke: InvokeWithArgs, binary: string | null) =>
  invoke("list_ruvo_collab_sessions", { binary });

/** A link to one shared session with `access`: answers `{url, access}`. */
export const createCollabLink = (
  invoke: InvokeWithArgs,
  binary: string | null,
  host: { instanceId: string; generation: number },
  access: "view" | "control",
) =>
  invoke("create_ruvo_collab_link", {
    binary,
    instanceId: host.instanceId,
    generation: host.generation,
    access,
  });
