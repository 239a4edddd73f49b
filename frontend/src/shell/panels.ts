// Open state of collapsible panels: remembered under their key, except
// that a panel forced open (something in it runs) opens without touching
// the stored value, and revealing a panel stores "true".
import { useCallback, useState } from "preact/hooks";
import { pageStore, type KeyValueStore } from "../storage/local";
import { readPanelOpen, writePanelOpen } from "../storage/layout";

export interface PanelOpenState {
  open: boolean;
  toggle: () => void;
  reveal: () => void;
}

export function usePanelOpen(
  key: string,
  defaultOpen: boolean,
  forcedOpen = false,
  store: KeyValueStore | null = pageStore(),
): PanelOpenState {
  const [stored, setStored] = useState(() => readPanelOpen(key, defaultOpen, store));
  const set = useCallback(
    (open: boolean) => {
      setStored(open);
      writePanelOpen(key, open, store);
    },
    [key, store],
  );
  const open = stored || forcedOpen;
  return {
    open,
    toggle: () => set(!open),
    reveal: () => set(true),
  };
}
