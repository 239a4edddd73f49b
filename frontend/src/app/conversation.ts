// The conversation's page services: what a click on a path or an address in
// a message opens (the files panel and the preview attach to it when they
// start), and the composer's services over the bridge.
import { createComposerHost, type ComposerHost } from "../composer/host";
import { MessageLinks } from "../display/links";
import type { FeedbackCenter } from "../shell/feedback";
import type { PageHost } from "./host";

export interface ConversationFeature {
  messageLinks: MessageLinks;
  composerHost: ComposerHost;
}

/** Builds the message links and the composer's host. Page thread; once per page. */
export function buildConversation(host: PageHost, feedback: FeedbackCenter): ConversationFeature {
  const messageLinks = new MessageLinks({
    invoke: host.invoke,
    openExternal: (url) => host.bridge.openExternal(url),
    warn: (message) => feedback.show("warning", message),
  });
  return { messageLinks, composerHost: createComposerHost(host.bridge, feedback) };
}
