// The vendor login commands in the form the login dialog calls them; their
// names and records are the generated module's. Each rejects with the back
// end's text.
import * as G from "../contract/commands.gen";
import type { InvokeWithArgs } from "../host/invoke";

export type { ProviderLoginStatus } from "../contract/commands.gen";

export const startProviderLogin = (
  invoke: InvokeWithArgs,
  binary: string | null,
  provider: string,
) => G.startProviderLogin(invoke, { binary, provider });

export const providerLoginStatus = (invoke: InvokeWithArgs, id: string) =>
  G.providerLoginStatus(invoke, { id });

/** Hands the login the user's answer exactly as typed. */
export const providerLoginInput = (invoke: InvokeWithArgs, id: string, value: string) =>
  G.providerLoginInput(invoke, { id, value });

/** Stops and forgets the login. */
export const cancelProviderLogin = (invoke: InvokeWithArgs, id: string) =>
  G.cancelProviderLogin(invoke, { id });
