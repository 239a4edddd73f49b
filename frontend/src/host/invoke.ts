// How the page calls a back-end command: the bridge is one, and every
// command module and controller takes one through its deps.

/** Calls a back-end command; rejects with an Error holding the back end's text. */
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
/** A caller that always passes arguments; every `Invoke` is one. */
export type InvokeWithArgs = (command: string, args: Record<string, unknown>) => Promise<unknown>;
