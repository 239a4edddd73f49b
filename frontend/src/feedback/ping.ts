// The daily anonymous installation ping: with the metrics consent and a
// service address, at most once per UTC day; the day is stored only when the
// service accepted, so a failure retries at the next trigger.
import {
  readInstallationId,
  readInstallationLastSent,
  writeInstallationId,
  writeInstallationLastSent,
} from "../storage/feedback";
import { postJson, type ServiceDeps } from "./controller";
import { pingPlatform, readAnswer } from "./reports";

export interface PingDeps extends Pick<ServiceDeps, "baseUrl" | "fetch" | "store" | "now"> {
  consent(): boolean;
  randomUUID(): string;
  userAgent: string;
  appVersion: string;
}

/** "YYYY-MM-DD" of `ms` in UTC. */
export const utcDay = (ms: number) => new Date(ms).toISOString().slice(0, 10);

export class InstallPing {
  private running = false;
  /** Asked for again while out. */
  private again = false;

  constructor(private readonly deps: PingDeps) {}

  /** Sends today's ping if due; true when one was accepted. Never throws. */
  async trigger(): Promise<boolean> {
    const d = this.deps;
    if (d.baseUrl === "" || !d.consent()) return false;
    if (this.running) {
      // A trigger while the ping is out: should that send fail, the ping
      // must still go on this trigger, not wait for the next one.
      this.again = true;
      return false;
    }
    this.running = true;
    try {
      do {
        this.again = false;
        const today = utcDay(d.now());
        if (readInstallationLastSent(d.store) === today) return false;
        if (await this.post(today)) return true;
      } while (this.again && d.consent());
      return false;
    } finally {
      this.running = false;
      this.again = false;
    }
  }

  /** True when the service accepted, which stores the day. */
  private async post(today: string): Promise<boolean> {
    const d = this.deps;
    try {
      let id = readInstallationId(d.store);
      if (id === null) {
        id = d.randomUUID();
        writeInstallationId(id, d.store);
      }
      const res = await postJson(
        d,
        "/api/telemetry/install",
        { installationId: id, platform: pingPlatform(d.userAgent), appVersion: d.appVersion },
        { credentials: "omit" },
      );
      if (!(await readAnswer(res, false)).ok) return false;
      writeInstallationLastSent(today, d.store);
      return true;
    } catch {
      return false;
    }
  }
}
