// The page's settings: the hub over the session controller, the catalogue
// actions, the bridge and the build stamp, and the dialogs that open in the
// hub's place. It loads on first use, and builds its own controllers then.
import type { ComponentType } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import type { InvokeWithArgs } from "../host/invoke";
import { TEXT_POPUP_BLOCKED } from "../host/texts";
import {
  cancelProviderLogin,
  providerLoginInput,
  providerLoginStatus,
  startProviderLogin,
} from "../logins/commands";
import { LoginController } from "../logins/controller";
import { LoginDialog } from "../logins/LoginDialog";
import type { ModelsController } from "../models/controller";
import { isConnected } from "../session";
import type { SessionController } from "../session/controller";
import { FEEDBACK_BASE_URL, UPDATE_MANIFEST_URL } from "../shell/buildInfo";
import type { ManagersWiring } from "../managers/wiring";
import type { RoutingController } from "../routing/controller";
import { errorText } from "../host/errors";
import { lazyView } from "../ui/lazy";
import { useStore } from "../ui/store";
import type { Appearance } from "./appearance";
import { getCollabAutoStart, setCollabAutoStart } from "./commands";
import { CollabPreference } from "./hub/collab";
import type { HubDialog, SettingsHubController } from "./hub/controller";
import type { OfferedModel } from "./hub/model";
import { SettingsHub } from "./hub/SettingsHub";
import { RoutingLayer } from "./RoutingLayer";

/** Dialogs of this build the hub may open. */
const HUB_DIALOGS: ReadonlySet<HubDialog> = new Set<HubDialog>([
  "appearance",
  "providers",
  "mcp",
  "skills",
  "pipelines",
  "routing",
]);

// The managers load on first use, each a chunk of its own.
const McpManagerDialog = lazyView(() =>
  import("../managers/McpManagerDialog").then((m) => m.default),
);
const SkillManagerDialog = lazyView(() =>
  import("../managers/SkillManagerDialog").then((m) => m.default),
);
const PipelineManagerDialog = lazyView(() =>
  import("../managers/PipelineManagerDialog").then((m) => m.default),
);

function vendorLogin(invoke: InvokeWithArgs, session: SessionController, models: ModelsController) {
  return new LoginController({
    start: (provider) =>
      startProviderLogin(invoke, session.state.get().binary.trim() || null, provider),
    status: (id) => providerLoginStatus(invoke, id),
    input: (id, value) => providerLoginInput(invoke, id, value),
    cancel: (id) => cancelProviderLogin(invoke, id),
    refreshModels: () => void models.refresh(),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
  });
}

function collabPreference(invoke: InvokeWithArgs) {
  return new CollabPreference({
    read: (binary) => getCollabAutoStart(invoke, binary),
    save: (mode, binary) => setCollabAutoStart(invoke, mode, binary),
  });
}

/** Where focus goes when the hub's opener is gone: the sidebar toggle, else the connection button. */
export const hubFocusFallback = () =>
  document.querySelector<HTMLElement>("[data-sidebar-toggle]") ??
  document.querySelector<HTMLElement>(".status-bar__agent");

type AppearanceView = ComponentType<{
  appearance: Appearance;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}>;

export interface SettingsLayerProps {
  session: SessionController;
  modelsController: ModelsController;
  routing: RoutingController<never>;
  hub: SettingsHubController;
  invoke: InvokeWithArgs;
  openUrl: (url: string) => Promise<void>;
  openExternal: (url: string) => Promise<void>;
  warn: (message: string) => void;
  desktop: boolean;
  models?: readonly OfferedModel[];
  backup: () => void;
  restore: () => void;
  managers: ManagersWiring;
  /** The interface font scale, made once by the wiring. */
  appearance: Appearance;
}

export function SettingsLayer(p: SettingsLayerProps) {
  const { session: controller, hub: settingsHub, invoke } = p;
  const session = useStore(controller.state);
  const hub = useStore(settingsHub.state);
  const routingOn = useStore(p.routing.state).prefs.enabled;
  // Made once for the page's life, as the hub itself is.
  const login = useMemo(() => vendorLogin(invoke, controller, p.modelsController), []);
  const collab = useMemo(() => (p.desktop ? null : collabPreference(invoke)), []);
  const [AppearanceDialog, setAppearanceDialog] = useState<AppearanceView | null>(null);
  useEffect(() => {
    if (hub.dialog !== "appearance" || AppearanceDialog) return;
    void import("./AppearanceDialog").then((m) => setAppearanceDialog(() => m.default));
  }, [hub.dialog]);
  return (
    <>
      <SettingsHub
        hub={settingsHub}
        models={p.models ?? []}
        binary={session.binary}
        connected={isConnected(session.status)}
        routingOn={routingOn}
        desktop={p.desktop}
        dialogs={HUB_DIALOGS}
        verifyBinary={async (path) => (await controller.verifyBinary(path)).text}
        backup={() => {
          settingsHub.close();
          p.backup();
        }}
        restore={() => {
          settingsHub.close();
          p.restore();
        }}
        feedbackConfigured={FEEDBACK_BASE_URL !== ""}
        update={{
          manifestUrl: UPDATE_MANIFEST_URL,
          fetch: (url, init) => fetch(url, init),
          openUrl: p.openUrl,
          blockedTabText: TEXT_POPUP_BLOCKED,
        }}
        collab={collab}
        returnFocus={hubFocusFallback}
      />
      {hub.dialog === "appearance" && AppearanceDialog && (
        <AppearanceDialog
          appearance={p.appearance}
          onClose={() => settingsHub.closeDialog()}
          returnFocus={hubFocusFallback}
        />
      )}
      <Managers p={p} dialog={hub.dialog} preset={hub.mcpPreset} />
      {hub.dialog === "routing" && (
        <RoutingLayer
          routing={p.routing}
          models={p.modelsController}
          invoke={(command, args) => invoke(command, args ?? {})}
          desktop={p.desktop}
          onClose={() => settingsHub.closeDialog()}
          returnFocus={hubFocusFallback}
        />
      )}
      {hub.dialog === "providers" && (
        <LoginDialog
          login={login}
          openUrl={(url) => void p.openExternal(url).catch((err) => p.warn(errorText(err)))}
          onClose={() => settingsHub.closeDialog()}
          returnFocus={hubFocusFallback}
        />
      )}
    </>
  );
}

function Managers(props: { p: SettingsLayerProps; dialog: HubDialog | null; preset: boolean }) {
  const { p, dialog } = props;
  const close = () => p.hub.closeDialog();
  const m = p.managers;
  if (dialog === "mcp")
    return (
      <McpManagerDialog
        deps={m.deps}
        session={m.session}
        preset={props.preset}
        onClose={close}
        returnFocus={hubFocusFallback}
      />
    );
  if (dialog === "skills")
    return <SkillManagerDialog deps={m.deps} onClose={close} returnFocus={hubFocusFallback} />;
  if (dialog === "pipelines")
    return <PipelineManagerDialog deps={m.deps} onClose={close} returnFocus={hubFocusFallback} />;
  return null;
}
