// The phone page's configuration: the catalogue service is this site unless
// the page was given another.
const page = globalThis as { RUVO_FEEDBACK_API_URL?: unknown };
if (typeof page.RUVO_FEEDBACK_API_URL !== "string" || page.RUVO_FEEDBACK_API_URL === "")
  page.RUVO_FEEDBACK_API_URL = location.origin;
