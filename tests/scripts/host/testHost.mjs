// @ts-check
// The staged host's main with one test override, named by VELMO_TEST_HOST_VARIANT:
//   short-config-limit  the agent's `config path` call gets 500 ms instead of 15 s
//   throw-after-cancel  the integration creates the file VELMO_TEST_HOST_READY, waits for the
//                       cancellation signal, then throws
//   contract-broken     the real integration receives the plan without its reviewers
import { writeFileSync } from "node:fs";

import { stagedModule } from "../support/folders.mjs";

/** @type {typeof import("../../../scripts/parallel-host/desktopParallelHost.mjs")} */
const host = await import(stagedModule("parallel-host", "desktopParallelHost.mjs"));
/** @type {typeof import("../../../scripts/parallel-host/parallelIntegrator.mjs")} */
const { runParallelIntegration } = await import(
  stagedModule("parallel-host", "parallelIntegrator.mjs")
);

/** @type {Record<string, import("../../../scripts/parallel-host/desktopParallelHost.mjs").HostOptions>} */
const variants = {
  "short-config-limit": { configPathTimeoutMs: 500 },
  "throw-after-cancel": {
    integrate: (_plan, options) =>
      new Promise((_resolve, reject) => {
        writeFileSync(process.env.VELMO_TEST_HOST_READY ?? "", "");
        const poll = setInterval(() => {
          if (!options?.signal?.aborted) return;
          clearInterval(poll);
          reject(new Error("a integração falhou depois do cancelamento."));
        }, 20);
      }),
  },
  "contract-broken": {
    integrate: (plan, options) =>
      runParallelIntegration(
        {
          ...plan,
          workers: /** @type {{ task: { outputMode?: string } }[]} */ (plan.workers).filter(
            (worker) => worker.task.outputMode !== "analysis",
          ),
        },
        options,
      ),
  },
};

const variant = variants[process.env.VELMO_TEST_HOST_VARIANT ?? ""];
if (!variant) throw new Error(`unknown host variant ${process.env.VELMO_TEST_HOST_VARIANT}`);
await host.main({ markerPath: process.argv[2] ?? "", ...variant });
