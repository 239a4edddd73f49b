// Components whose code loads the first time they are drawn, so the first
// screen parses only what it shows.
import { h, type ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";

/**
 * A component that loads its module on first render and draws nothing until
 * it has arrived; later renders draw it at once. A module that fails to load
 * throws from render, for the nearest error boundary, and is tried afresh on
 * the next mount.
 */
export function lazyView<P extends object>(
  load: () => Promise<ComponentType<P>>,
): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  return function LazyView(props: P) {
    const [failure, setFailure] = useState<unknown>(null);
    const [, setArrived] = useState(false);
    useEffect(() => {
      if (loaded) return;
      let mounted = true;
      (loading ??= load())
        .then((view) => {
          loaded = view;
          if (mounted) setArrived(true);
        })
        .catch((error: unknown) => {
          loading = null;
          if (mounted) setFailure(error ?? new Error("module failed to load"));
        });
      return () => {
        mounted = false;
      };
    }, []);
    if (failure) throw failure;
    return loaded ? h(loaded, props) : null;
  };
}
