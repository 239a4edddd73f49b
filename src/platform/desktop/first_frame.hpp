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

}  // namespace velmo::desktop
