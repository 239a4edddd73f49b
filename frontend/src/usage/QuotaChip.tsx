// The top bar's quota chip: what is left of the current model's vendor quota.
import { useStore } from "../ui/store";
import type { UsageController } from "./controller";
import { quotaChip } from "./model";
import "./usage.css";

export function QuotaChip(props: {
  usage: UsageController;
  provider: string | null;
  /** Where the bar has little room: the short form ("{p}%", "n/d"). */
  compact?: boolean;
  onOpen: () => void;
}) {
  const s = useStore(props.usage.state);
  const chip = quotaChip(s.result, props.provider);
  return (
    <button
      type="button"
      class={`quota-chip quota-chip--${chip.level}`}
      title={chip.tip}
      aria-label={chip.tip}
      onClick={props.onOpen}
    >
      {props.compact ? chip.short : chip.text}
    </button>
  );
}
