// Saving the conversation back into the catalogue.
export {
  SaveQueue,
  SAVE_DEBOUNCE_MS,
  SAVE_RETRY_DELAYS_MS,
  commandSaver,
  flushWhenHidden,
  whenPageHidden,
  type SaveFn,
  type SaveTimers,
} from "./queue";
