// The one routing command only a companion server answers (the desktop
// back end has none): the workers' routing rules. The other routing
// commands are the generated ones.
import type { InvokeWithArgs } from "../host/invoke";
import type { AutoRoutingSettings } from "../storage/routing";

/** Hands the preferences and the session's current model key to the parallel workers. */
export const setParallelWorkerRouting = (
  invoke: InvokeWithArgs,
  request: AutoRoutingSettings & { defaultModel: string },
) => invoke("set_parallel_worker_routing", { request });
