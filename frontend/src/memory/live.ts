// The page's memory settings wired to the bridge, the session controller
// and the opener.
import { bridge } from "../host";
import { controller, opener } from "../session/live";
import { reconnectCurrent } from "../settings/connection/reconnect";
import { clearLegacyMemoryChoice, readLegacyMemoryChoice } from "../storage/feedback";
import { getMemorySettings, setHindsightUrl, setMemoryBackend, testHindsight } from "./commands";
import { MemoryController } from "./controller";

const invoke = (command: string, args: Record<string, unknown>) =>
  bridge.invokeCommand(command, args);

export const memory = new MemoryController({
  session: controller.state,
  getSettings: (binary, legacy) => getMemorySettings(invoke, binary, legacy),
  setBackend: (binary, backend) => setMemoryBackend(invoke, binary, backend),
  setHindsightUrl: (binary, url) => setHindsightUrl(invoke, binary, url),
  testHindsight: (binary, url) => testHindsight(invoke, binary, url),
  legacyChoice: () => readLegacyMemoryChoice(),
  clearLegacyChoice: () => void clearLegacyMemoryChoice(),
  hasSession: () => opener.current.get() !== null,
  saveNow: () => opener.flushSave(),
  reconnect: () => reconnectCurrent(opener),
  runMemoryCommand: (args) => controller.runMemoryCommand(args),
});
