import { render } from "preact";
import { App } from "./App";
import { ErrorBoundary } from "./shell/CrashScreen";
import { installGlobalErrorHooks } from "./shell/globalHooks";
import { applyFontScale } from "./settings/appearance";
import { readUiPreferences } from "./storage/layout";
import "@fontsource-variable/manrope";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "./styles.css";
import { CrashProbe, installTestHooks } from "./testHooks";

installGlobalErrorHooks();
if (__VELMO_TEST_HOOKS__) installTestHooks();
// Test builds only: the conversation display's engine-test harness.
if (__VELMO_TEST_HOOKS__)
  void import("./display/testHarness").then((m) => m.installDisplayTestHooks());
applyFontScale(readUiPreferences().fontScale);

const root = document.getElementById("root");
if (root) {
  render(
    <ErrorBoundary>
      <App />
      {__VELMO_TEST_HOOKS__ && <CrashProbe />}
    </ErrorBoundary>,
    root,
  );
}
