// The mark of a model vendor or an agent: its logo (monochrome ones in the
// text colour through a mask), the agent's own icon, the caller's fallback
// letters, or the drawn avatar (loaded on first use).
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import logos from "virtual:velmo-logos";
import { brandKey, fallbackLetters, hasLogo, MONOCHROME } from "./keys";
import type { CustomAgentAvatarProps } from "./CustomAgentAvatar";
import "./brand.css";

let avatarModule: Promise<ComponentType<CustomAgentAvatarProps>> | null = null;
const loadAvatar = () =>
  (avatarModule ??= import("./CustomAgentAvatar").then((m) => m.CustomAgentAvatar));

export function LazyAgentAvatar(props: CustomAgentAvatarProps) {
  const [Avatar, setAvatar] = useState<ComponentType<CustomAgentAvatarProps> | null>(null);
  useEffect(() => {
    let live = true;
    void loadAvatar().then((c) => live && setAvatar(() => c));
    return () => {
      live = false;
    };
  }, []);
  return Avatar ? (
    <Avatar {...props} />
  ) : (
    <span class="brand-mark brand-mark--pending" aria-hidden="true" />
  );
}

export interface BrandMarkProps {
  /** The model identity ("provider/id") or a provider name. */
  identity?: string | null;
  agentName?: string | null;
  source?: string | null;
  /** Letters to show when no brand matches (vendors): see `fallbackLetters`. */
  fallback?: string | null;
  /** Drawn for "ruvoline": the agent's own icon. */
  agentIcon?: string | null;
  status?: string | null;
  size?: number;
}

export function BrandMark(p: BrandMarkProps) {
  const key = brandKey(p);
  const size = p.size ?? 18;
  const box = { width: `${size}px`, height: `${size}px` };
  if (hasLogo(key) && logos[key]) {
    if (MONOCHROME.has(key)) {
      const url = `url("${logos[key]}")`;
      return (
        <span
          class="brand-mark brand-mark--mono"
          data-brand={key}
          aria-hidden="true"
          style={{ ...box, maskImage: url, WebkitMaskImage: url }}
        />
      );
    }
    return (
      <img
        class="brand-mark"
        data-brand={key}
        src={logos[key]}
        alt=""
        aria-hidden="true"
        style={box}
      />
    );
  }
  if (key === "ruvoline" && p.agentIcon)
    return (
      <img
        class="brand-mark"
        data-brand={key}
        src={p.agentIcon}
        alt=""
        aria-hidden="true"
        style={box}
      />
    );
  if (p.fallback != null) {
    return (
      <span
        class="brand-mark brand-mark--letters"
        data-brand="unknown"
        aria-hidden="true"
        style={{ ...box, fontSize: `${Math.round(size * 0.45)}px` }}
      >
        {fallbackLetters(p.fallback)}
      </span>
    );
  }
  return <LazyAgentAvatar name={p.agentName ?? p.identity ?? ""} status={p.status ?? null} />;
}
