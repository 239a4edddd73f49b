export interface TestServer {
  url: string;
  policy: string;
  calls: { command: string; args: unknown }[];
  /** The path of every file asked for, in order. */
  served: string[];
  // Handlers read whatever JSON arguments the test sends.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  handle(command: string, fn: (args: any) => unknown): void;
  emit(event: string, payload: unknown): void;
  waitForListener(): Promise<void>;
  close(): Promise<void>;
}
export function scriptHash(text: string): string;
export const FAKE_HOST_PATH: string;
export const FAKE_HOST_SCRIPT: string;
export function startTestServer(options: {
  webDir: string;
  mode?: "desktop" | "companion";
  port?: number;
}): Promise<TestServer>;
