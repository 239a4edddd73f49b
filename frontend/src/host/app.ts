// Loaded on demand (its own chunk): the application's version from the host.
export async function readAppVersion(
  invoke: (command: string) => Promise<unknown>,
): Promise<string> {
  const version = await invoke("plugin:app|version");
  return typeof version === "string" ? version : String(version);
}
