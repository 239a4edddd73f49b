// The composer of the conversation view; everything it does lives in
// `composer/`.
import { ComposerPanel, type ComposerPanelProps } from "../composer/ComposerPanel";

export type ComposerProps = ComposerPanelProps;

export function Composer(props: ComposerProps) {
  return <ComposerPanel {...props} />;
}
