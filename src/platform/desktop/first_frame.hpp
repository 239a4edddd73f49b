// A page-world probe that reports the first frame painted after the page's root element got
// content. Test builds and the desktop benchmark inject it into the app's window and into the
// minimal reference window alike, so their start-up figures measure the same moment.
#pragma once

#include <string_view>

namespace velmo::desktop {

// The script message handler the probe posts to, in the page's own world.
inline constexpr std::string_view FIRST_FRAME_HANDLER = "velmoFirstFrame";

// The line a test build prints once the probe reports.
inline constexpr std::string_view FIRST_FRAME_LINE = "velmo-test: first frame";

// Watches `#root` from document start; once it holds content, the callback of the second
// animation frame runs after the frame that showed it was painted, and posts then.
inline constexpr const char* FIRST_FRAME_SCRIPT = R"JS((() => {
  if (window !== window.top) return;
  const shown = () => document.getElementById("root")?.hasChildNodes() === true;
  const report = () =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => window.webkit.messageHandlers.velmoFirstFrame.postMessage(0)));
  const watch = new MutationObserver(() => {
    if (!shown()) return;
    watch.disconnect();
    report();
  });
  watch.observe(document, { childList: true, subtree: true });
})();
)JS";

// The handler and line of the second probe: the first frame painted showing the session's real
// state, a connected session or the empty state's actions when there is no agent.
inline constexpr std::string_view REAL_STATE_HANDLER = "velmoRealState";
inline constexpr std::string_view REAL_STATE_LINE = "velmo-test: real state";

inline constexpr const char* REAL_STATE_SCRIPT = R"JS((() => {
  if (window !== window.top) return;
  const real = () =>
    document.querySelector('.conversation[data-status="pronto"], .conv-empty__actions') !== null;
  const watch = new MutationObserver(() => {
    if (!real()) return;
    watch.disconnect();
    requestAnimationFrame(() =>
      requestAnimationFrame(() => window.webkit.messageHandlers.velmoRealState.postMessage(0)));
  });
  watch.observe(document, { childList: true, subtree: true, attributes: true });
})();
)JS";

}  // namespace velmo::desktop
