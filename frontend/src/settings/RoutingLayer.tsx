// "Modo automático" in the hub's place: its controller is built on first
// use from the routing controller and the router-key commands, and its
// view loads as a chunk of its own.
import type { ComponentType } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import {
  getAutoRouterStatus,
  removeAutoRouterKey,
  saveAutoRouterKey,
  testAutoRouter,
} from "../contract/commands.gen";
import type { Invoke } from "../host/invoke";
import type { ModelsController } from "../models/controller";
import type { AutoRoutingDialogProps } from "../routing/AutoRoutingDialog";
import type { RoutingController } from "../routing/controller";
import { RoutingDialogController } from "../routing/dialog";
import { useStore } from "../ui/store";

export interface RoutingLayerProps {
  routing: RoutingController<never>;
  models: ModelsController;
  invoke: Invoke;
  desktop: boolean;
  onClose: () => void;
  returnFocus?: () => HTMLElement | null;
}

export function RoutingLayer(p: RoutingLayerProps) {
  const [View, setView] = useState<ComponentType<AutoRoutingDialogProps> | null>(null);
  useEffect(() => {
    void import("../routing/AutoRoutingDialog").then((m) => setView(() => m.default));
  }, []);
  const m = useStore(p.models.state);
  const dialog = useMemo(
    () =>
      new RoutingDialogController({
        routing: p.routing,
        models: () => p.models.offered(),
        status: () => getAutoRouterStatus(p.invoke),
        saveKey: (key) => saveAutoRouterKey(p.invoke, { request: { key } }),
        removeKey: () => removeAutoRouterKey(p.invoke),
        test: () => testAutoRouter(p.invoke),
      }),
    [],
  );
  if (!View) return null;
  return (
    <View
      dialog={dialog}
      models={p.models.offered()}
      picker={{
        favorites: m.favorites,
        loading: m.loading,
        error: m.error,
        toggleFavorite: (key) => p.models.toggleFavorite(key),
        refresh: () => void p.models.refresh(),
      }}
      desktop={p.desktop}
      onClose={p.onClose}
      returnFocus={p.returnFocus}
    />
  );
}
