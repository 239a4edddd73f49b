// The one way the page's views reach the controllers the wiring built.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Wiring } from "./wiring";

export const WiringContext = createContext<Wiring | null>(null);

/** The page's wiring; only views under the application root (inside its provider) ask for it. */
export const useWiring = (): Wiring => useContext(WiringContext)!;
