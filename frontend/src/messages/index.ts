// Agent messages for the conversation display: normalisation, merging of
// streamed messages, the hidden-message observer and update batching.
export * from "./types";
export {
  normalizeMessage,
  normalizeMessages,
  cutInlineMarkup,
  isMemoryHandoffText,
} from "./normalize";
export { mergeMessage } from "./merge";
export {
  ATTACHED_FILE,
  attachmentFence,
  attachmentSizeText,
  splitSentPrompt,
  type SentFile,
} from "./attachments";
export {
  HiddenObserver,
  MessageStream,
  UPDATE_BATCH_MS,
  HIDDEN_IDS_LIMIT,
  type Timers,
  type MessageFrameType,
} from "./stream";
