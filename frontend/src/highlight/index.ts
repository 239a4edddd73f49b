// Code highlighting: the rules here, the library in the lazily loaded
// `codeHighlight` chunk.
export * from "./rules";

type Module = typeof import("./codeHighlight");
let loading: Promise<Module> | null = null;
let loaded: Module | null = null;

/** Loads the highlighter chunk once; a failed load may be retried by a later call. */
export function loadHighlighter(): Promise<Module> {
  loading ??= import("./codeHighlight").then(
    (m) => (loaded = m),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** The highlighter chunk when it has loaded, else null: a view may highlight while it draws. */
export function loadedHighlighter(): Module | null {
  return loaded;
}
