// The vendor login commands, each as one typed function: the only place in
// the page that spells their names. Each rejects with the back end's text.
import type { InvokeWithArgs } from "../host/invoke";

/** A login as the back end reports it; `success` only once it ended well. */
export interface ProviderLoginStatus {
  id: string;
  output: string;
  done: boolean;
  success: boolean;
}

export const startProviderLogin = (
  invoke: InvokeWithArgs,
  binary: string | null,
  provider: string,
) => invoke("start_provider_login", { binary, provider }) as Promise<ProviderLoginStatus>;

export const providerLoginStatus = (invoke: InvokeWithArgs, id: string) =>
  invoke("provider_login_status", { id }) as Promise<ProviderLoginStatus>;

/** Hands the login the user's answer exactly as typed. */
export const providerLoginInput = (invoke: InvokeWithArgs, id: string, value: string) =>
  invoke("provider_login_input", { id, value }) as Promise<ProviderLoginStatus>;

/** Stops and forgets the login. */
export const cancelProviderLogin = (invoke: InvokeWithArgs, id: string) =>
  invoke("cancel_provider_login", { id }) as Promise<null>;
