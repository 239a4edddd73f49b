import { Component, type ComponentChildren } from "preact";
import type { UiFailures } from "./errorReports";
import { CONTEXT_RENDER, CRASH_BODY, CRASH_LABEL, CRASH_RELOAD, CRASH_TITLE } from "./texts";

/** The page shown instead of the application after a rendering failure; never a stack trace. */
export function CrashScreen({ onReload }: { onReload: () => void }) {
  return (
    <main class="crash-screen" role="alert">
      <p class="crash-screen__label">{CRASH_LABEL}</p>
      <h1>{CRASH_TITLE}</h1>
      <p>{CRASH_BODY}</p>
      <button type="button" onClick={onReload}>
        {CRASH_RELOAD}
      </button>
    </main>
  );
}

interface Props {
  children: ComponentChildren;
  /** Where the rendering failure is reported. */
  failures: Pick<UiFailures, "report">;
  onReload?: () => void;
}

/** Replaces the whole page by the crash screen when rendering throws, and reports it. */
export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  override state = { failed: false };

  static override getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: unknown) {
    this.props.failures.report(error, CONTEXT_RENDER);
  }

  override render() {
    if (this.state.failed) {
      return <CrashScreen onReload={this.props.onReload ?? (() => globalThis.location.reload())} />;
    }
    return this.props.children;
  }
}
