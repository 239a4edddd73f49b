import { render } from "preact";
import { App } from "./App";
import { WiringContext } from "./app/context";
import { createWiring, startFeedback } from "./app/wiring";
import { bridge } from "./host";
import { flushWhenHidden } from "./save";
import { ErrorBoundary } from "./shell/CrashScreen";
import { installGlobalErrorHooks } from "./shell/globalHooks";
import { applyFontScale } from "./settings/appearance";
import { readUiPreferences } from "./storage/layout";
import "@fontsource-variable/manrope";
import "@fontsource/jetbrains-mono/400.css";
// The heavier code face only for Latin scripts: other scripts' rare bold code is drawn from the
// regular face, which keeps the first screen's stylesheet small.
import "@fontsource/jetbrains-mono/latin-500.css";
import "@fontsource/jetbrains-mono/latin-ext-500.css";
import "./styles.css";
import { CrashProbe, installTestHooks } from "./testHooks";

if (__VELMO_TEST_HOOKS__) installTestHooks();
// Test builds only: the conversation display's engine-test harness.
if (__VELMO_TEST_HOOKS__)
  void import("./display/testHarness").then((m) => m.installDisplayTestHooks());
applyFontScale(readUiPreferences().fontScale);

// The first screen is drawn in the application's font: a first paint in the
// fallback font would jump when the face arrives. The faces are local files;
// the cap only keeps a broken one from holding the window blank.
const FONT_WAIT_CAP_MS = 800;
function appFontReady(): Promise<unknown> {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  if (!fonts?.load) return Promise.resolve();
  return Promise.race([
    fonts.load('1em "Manrope Variable"', "Velmo ação").catch(() => {}),
    new Promise((resolve) => setTimeout(resolve, FONT_WAIT_CAP_MS)),
  ]);
}

const root = document.getElementById("root");
if (root) {
  const wiring = createWiring(bridge);
  installGlobalErrorHooks(wiring.failures);
  // The save queue lives only in memory: hiding the page is its last chance.
  flushWhenHidden(wiring.opener.saves);
  startFeedback(wiring);
  void appFontReady().then(() => mount(root, wiring));
}

function mount(root: HTMLElement, wiring: ReturnType<typeof createWiring>) {
  render(
    <ErrorBoundary failures={wiring.failures}>
      <WiringContext.Provider value={wiring}>
        <App />
      </WiringContext.Provider>
      {__VELMO_TEST_HOOKS__ && <CrashProbe />}
    </ErrorBoundary>,
    root,
  );
}
