// The model features: the model list, the automatic routing of prompts and
// the agent's memory settings, all over the session feature.
import type { ImageAttachment } from "../composer/attachments";
import { classifyAutoPrompt, getAutoRouterBenchmarks } from "../contract/commands.gen";
import {
  getMemorySettings,
  setHindsightUrl,
  setMemoryBackend,
  testHindsight,
} from "../memory/commands";
import { MemoryController } from "../memory/controller";
import { ModelsController } from "../models/controller";
import { setParallelWorkerRouting } from "../routing/commands";
import { RoutingController } from "../routing/controller";
import { reconnectCurrent } from "../settings/connection/reconnect";
import type { FeedbackCenter } from "../shell/feedback";
import { clearLegacyMemoryChoice, readLegacyMemoryChoice } from "../storage/feedback";
import type { PageHost } from "./host";
import type { SessionFeature } from "./session";

export interface ModelsFeature {
  models: ModelsController;
  routing: RoutingController<ImageAttachment[]>;
  memory: MemoryController;
}

/** Builds the models, routing and memory controllers. Page thread; once per page. */
export function buildModels(
  host: PageHost,
  { session, opener }: SessionFeature,
  feedback: FeedbackCenter,
): ModelsFeature {
  const { invoke } = host;
  const models = new ModelsController({
    session: session.state,
    getAvailableModels: () => session.getAvailableModels(),
    changeModel: (provider, id) => session.changeModel(provider, id),
    currentSessionId: () => opener.current.get()?.sessionId ?? null,
  });
  const routing = new RoutingController<ImageAttachment[]>({
    session: session.state,
    models: () => models.offered(),
    classify: (request) => classifyAutoPrompt(invoke, { request }),
    benchmarks: (refresh) => getAutoRouterBenchmarks(invoke, { request: { refresh } }),
    setModel: (provider, id) => session.changeModel(provider, id),
    setThinking: (level) => session.changeThinking(level),
    sendPrompt: (prompt, images) => session.sendPrompt(prompt, images),
    // The desktop back end has no workers' command: the role models stay stored only.
    workerRouting: host.desktop() ? null : (request) => setParallelWorkerRouting(invoke, request),
    warn: (text) => feedback.show("warning", text),
    newId: host.uuid,
    now: host.now,
  });
  const memory = new MemoryController({
    session: session.state,
    getSettings: (binary, legacy) => getMemorySettings(invoke, binary, legacy),
    setBackend: (binary, backend) => setMemoryBackend(invoke, binary, backend),
    setHindsightUrl: (binary, url) => setHindsightUrl(invoke, binary, url),
    testHindsight: (binary, url) => testHindsight(invoke, binary, url),
    legacyChoice: () => readLegacyMemoryChoice(),
    clearLegacyChoice: () => void clearLegacyMemoryChoice(),
    hasSession: () => opener.current.get() !== null,
    saveNow: () => opener.flushSave(),
    reconnect: () => reconnectCurrent(opener),
    runMemoryCommand: (args) => session.runMemoryCommand(args),
  });
  return { models, routing, memory };
}
