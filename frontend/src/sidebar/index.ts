// Public interface of the project and session sidebar.
export * from "./model";
export {
  SidebarController,
  REFRESH_DEBOUNCE_MS,
  errorText,
  type SidebarDeps,
  type SidebarState,
} from "./controller";
export * as sidebarTexts from "./texts";
