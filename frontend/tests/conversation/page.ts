// The page services the conversation's views take as props from the wiring,
// built as the wiring builds them, over the page's bridge.
import { buildConversation } from "../../src/app/conversation";
import { pageHost } from "../../src/app/host";
import { bridge } from "../../src/host";
import { FeedbackCenter } from "../../src/shell/feedback";

export function pageServices() {
  const feedback = new FeedbackCenter();
  const { messageLinks, composerHost } = buildConversation(pageHost(bridge), feedback);
  return { feedback, links: messageLinks, composerHost };
}
