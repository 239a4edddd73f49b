// Public interface of the catalogue actions and the themed dialogs.
export {
  CatalogActions,
  isGoalBusy,
  messagesThrough,
  type ActionDialogs,
  type ActiveSession,
  type CatalogActionDeps,
  type ConfirmOptions,
  type PromptOptions,
  type SidebarSessionActions,
  type UnsavedFiles,
} from "./actions";
export * as actionTexts from "./texts";
export { UnsavedFilesLink } from "./unsavedFiles";
