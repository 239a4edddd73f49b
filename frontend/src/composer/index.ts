// The composer's logic: attachments, prompt assembly, fingerprints, the
// attempt record of a send and the prompt queue.
export * from "./attachments";
export * from "./delivery";
export * from "./fingerprint";
export * from "./prompt";
export * from "./queue";
export * as COMPOSER_TEXTS from "./texts";
export * from "./mentions";
export * from "./modes";
export * from "./pdf";
export * from "./dropped";
export * from "./gate";
export {
  ComposerController,
  type ComposerDeps,
  type ComposerState,
  type SendContext,
  type SendFailure,
} from "./controller";
