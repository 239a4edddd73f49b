// The drawn avatar of an agent without a logo (a chunk of its own, loaded
// on first use): a body shape in its colour with a face that blinks while
// idle, bounces while working and closes its eyes while sleeping.
import {
  AVATAR_SHAPES,
  avatarFor,
  avatarLabel,
  avatarState,
  faceColor,
  type AvatarShape,
  type AvatarState,
} from "./avatar";
import "./avatar.css";

export interface CustomAgentAvatarProps {
  name: string;
  status?: string | null;
  /** Drawn with this shape instead of the name's (the shape sheet). */
  shapeId?: string;
}

const BODIES: Record<string, string> = {
  clover:
    "M50 14a17 17 0 0 1 17 17 17 17 0 0 1 19 19 17 17 0 0 1-19 19 17 17 0 0 1-34 0 17 17 0 0 1-19-19 17 17 0 0 1 19-19 17 17 0 0 1 17-17z",
  flower:
    "M50 10c9 0 15 8 15 15 7-4 17-2 20 7s-3 16-10 18c7 3 11 11 7 19s-13 10-19 6c0 8-6 15-13 15s-13-7-13-15c-6 4-15 2-19-6s0-16 7-19c-7-2-13-9-10-18s13-11 20-7c0-7 6-15 15-15z",
  triangle: "M50 10c4 0 7 2 9 6l32 62c3 7-1 12-8 12H17c-7 0-11-5-8-12l32-62c2-4 5-6 9-6z",
  square:
    "M24 14h52a10 10 0 0 1 10 10v52a10 10 0 0 1-10 10H24a10 10 0 0 1-10-10V24a10 10 0 0 1 10-10z",
  blob: "M52 12c20 0 36 14 35 34 0 22-15 42-38 42-20 0-37-14-36-36 0-22 17-40 39-40z",
  ghost: "M50 10c20 0 33 15 33 34v42l-9-7-8 7-8-7-8 7-8-7-8 7-8-7-9 7V44c0-19 13-34 33-34z",
  circle: "M50 12a38 38 0 1 1 0 76 38 38 0 0 1 0-76z",
  drop: "M50 8c13 18 34 38 34 56a34 34 0 0 1-68 0c0-18 21-38 34-56z",
  star: "M50 8l12 26 28 3-21 19 6 28-25-14-25 14 6-28-21-19 28-3z",
  droid:
    "M28 30h44a12 12 0 0 1 12 12v36a10 10 0 0 1-10 10H26a10 10 0 0 1-10-10V42a12 12 0 0 1 12-12zM48 12h4v18h-4zM50 6a5 5 0 1 1 0 10 5 5 0 0 1 0-10z",
  mech: "M22 22h56l8 12v44l-8 10H22l-8-10V34zM8 44h6v20H8zM86 44h6v20h-6z",
  alien: "M50 8c24 0 38 16 38 34 0 24-22 48-38 48S12 66 12 42C12 24 26 8 50 8z",
  hexagon: "M50 8l37 21v42L50 92 13 71V29z",
  cat: "M16 14l20 16h28l20-16v56c0 12-10 20-22 20H38c-12 0-22-8-22-20z",
  cloud: "M30 84a20 20 0 0 1-3-40 24 24 0 0 1 46-8 22 22 0 0 1 1 48z",
  pill: "M50 8a26 26 0 0 1 26 26v32a26 26 0 0 1-52 0V34A26 26 0 0 1 50 8z",
  pebble: "M48 16c24-2 40 14 40 34s-16 36-40 36S10 72 12 50s12-32 36-34z",
  puddle:
    "M20 52c0-12 12-20 30-20s32 6 32 20c8 4 10 16 0 22-6 6-20 10-34 10s-32-4-36-12c-4-8 0-16 8-20z",
};

function Face({ shape, state, ink }: { shape: AvatarShape; state: AvatarState; ink: string }) {
  const s = shape.faceScale;
  const eye =
    state === "sleeping" ? (
      <>
        <path
          d="M-14 0q5 4 10 0"
          stroke={ink}
          stroke-width="3.2"
          fill="none"
          stroke-linecap="round"
        />
        <path
          d="M4 0q5 4 10 0"
          stroke={ink}
          stroke-width="3.2"
          fill="none"
          stroke-linecap="round"
        />
      </>
    ) : (
      <g class="agent-avatar__eyes">
        <ellipse cx="-9" cy="0" rx="3.6" ry="4.6" fill={ink} />
        <ellipse cx="9" cy="0" rx="3.6" ry="4.6" fill={ink} />
      </g>
    );
  const mouth =
    state === "working" ? (
      <ellipse cx="0" cy="10" rx="4" ry="3" fill={ink} />
    ) : (
      <path d="M-5 9q5 4 10 0" stroke={ink} stroke-width="3" fill="none" stroke-linecap="round" />
    );
  return (
    <g transform={`translate(${shape.faceX} ${shape.faceY}) scale(${s})`}>
      {eye}
      {mouth}
    </g>
  );
}

export function CustomAgentAvatar({ name, status, shapeId }: CustomAgentAvatarProps) {
  const chosen = avatarFor(name);
  const shape = (shapeId && AVATAR_SHAPES.find((x) => x.id === shapeId)) || chosen.shape;
  const state = avatarState(status);
  const ink = faceColor(shape.color);
  // The seed staggers the animation, so several avatars do not move in step.
  const delay = `${(-chosen.seed * 3).toFixed(2)}s`;
  return (
    <svg
      class={`agent-avatar agent-avatar--${state}`}
      data-shape={shape.id}
      width="24"
      height="24"
      viewBox="0 0 100 100"
      role="img"
      aria-label={avatarLabel(shape, state)}
      focusable="false"
      style={{ animationDelay: delay, pointerEvents: "none" }}
    >
      <path d={BODIES[shape.id]} fill={shape.color} fill-rule="evenodd" />
      <Face shape={shape} state={state} ink={ink} />
    </svg>
  );
}
