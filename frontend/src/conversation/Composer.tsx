// The composer of the conversation view; everything it does lives in
// `composer/`.
import { ComposerPanel, type ComposerPanelProps } from "../composer/ComposerPanel";

export interface ComposerProps extends ComposerPanelProps {
  /**
   * Not used: the composer sends through the controller itself, with the
   * images of its attachments and its safety record around each send.
   */
  send?: (text: string) => Promise<void>;
}

export function Composer({ send: _unused, ...props }: ComposerProps) {
  return <ComposerPanel {...props} />;
}
