// The build stamp compiled into the front end.
export const APP_VERSION = "0.8.8";
export const BUILD_ID: string =
  typeof __VELMO_BUILD_ID__ === "string" ? __VELMO_BUILD_ID__ : "0000000000";
export const BUILD_TIME: string =
  typeof __VELMO_BUILD_TIME__ === "string" ? __VELMO_BUILD_TIME__ : "1970-01-01T00:00:00.000Z";
/** Empty when the build has no update feed: then no check runs. */
export const UPDATE_MANIFEST_URL: string =
  typeof __VELMO_UPDATE_MANIFEST_URL__ === "string" ? __VELMO_UPDATE_MANIFEST_URL__ : "";

/** "v0.8.8 · <build id>" */
export const versionStamp = (version = APP_VERSION, buildId = BUILD_ID) =>
  `v${version} · ${buildId}`;
/** The stamp's title: "Velmo v0.8.8 · <id> · build <time>". */
export const versionStampTitle = (
  version = APP_VERSION,
  buildId = BUILD_ID,
  builtAt = BUILD_TIME,
) => `Velmo ${versionStamp(version, buildId)} · build ${builtAt}`;
/** The feedback service's base address; empty when this build sends nothing. */
export const FEEDBACK_BASE_URL: string =
  typeof __VELMO_FEEDBACK_BASE_URL__ === "string" ? __VELMO_FEEDBACK_BASE_URL__ : "";
/** The phone pairing's built-in service address; empty when there is none. */
export const PAIRING_DEFAULT_URL: string =
  typeof __VELMO_PAIRING_DEFAULT_URL__ === "string" ? __VELMO_PAIRING_DEFAULT_URL__ : "";
