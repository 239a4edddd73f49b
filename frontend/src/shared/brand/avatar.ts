// The drawn avatar of an agent without a logo: one of 18 shapes chosen by
// a hash of its name, so an agent keeps its face across starts.

export type AvatarState = "idle" | "working" | "sleeping";

export interface AvatarShape {
  id: string;
  label: string;
  color: string;
  /** Face centre in a 100-unit box, and its scale. */
  faceX: number;
  faceY: number;
  faceScale: number;
}

const shape = (
  id: string,
  label: string,
  color: string,
  faceX: number,
  faceY: number,
  faceScale: number,
): AvatarShape => ({
  id,
  label,
  color,
  faceX,
  faceY,
  faceScale,
});

export const AVATAR_SHAPES: readonly AvatarShape[] = [
  shape("clover", "Clover", "#35B8FF", 50, 50, 1),
  shape("flower", "Flower", "#2FCB7A", 50, 51, 0.95),
  shape("triangle", "Triangle", "#DC48FF", 50, 61, 0.9),
  shape("square", "Square", "#35B8FF", 50, 50, 1),
  shape("blob", "Blob", "#2FCB7A", 49.5, 50, 1),
  shape("ghost", "Ghost", "#F4F2FA", 50, 48, 0.95),
  shape("circle", "Circle", "#9A62FF", 50, 50, 1),
  shape("drop", "Drop", "#1ED3C6", 50, 62, 0.9),
  shape("star", "Star", "#FFD32B", 50, 52, 0.82),
  shape("droid", "Droid", "#D5DBEA", 50, 60, 0.95),
  shape("mech", "Mech", "#95A6C4", 50, 59, 1),
  shape("alien", "Alien", "#9BE85A", 50, 45, 1.05),
  shape("hexagon", "Hexagon", "#FF2A2A", 50, 50, 0.95),
  shape("cat", "Cat", "#FF8C42", 50, 58, 1),
  shape("cloud", "Cloud", "#CFE6FF", 50, 58, 0.95),
  shape("pill", "Pill", "#7B77F0", 50, 50, 0.9),
  shape("pebble", "Pebble", "#2FCB7A", 50, 50, 0.95),
  shape("puddle", "Puddle", "#FF2A2A", 50, 50, 0.95),
];

/** 32-bit FNV-1a over the text's code points. */
export function fnv1a32(text: string): number {
  let h = 2166136261;
  for (const ch of text) {
    h ^= ch.codePointAt(0)!;
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function avatarFor(name: string | null | undefined): { shape: AvatarShape; seed: number } {
  const key = (name ?? "").trim().toLowerCase() || "custom-agent";
  const hash = fnv1a32(key);
  return { shape: AVATAR_SHAPES[hash % AVATAR_SHAPES.length]!, seed: hash / 4294967295 };
}

const WORKING = /(?<![a-z])(running|active|working|streaming|in[-_ ]?progress)(?![a-z])/i;
const SLEEPING =
  /(?<![a-z])(completed|complete|done|failed|error|cancell?ed|stopped|finished)(?![a-z])/i;

export function avatarState(status: string | null | undefined): AvatarState {
  const s = status ?? "";
  if (WORKING.test(s)) return "working";
  if (SLEEPING.test(s)) return "sleeping";
  return "idle";
}

function channel(v: number): number {
  const c = v / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** Relative luminance of a "#RRGGBB" colour. */
export function luminance(hex: string): number {
  const n = Number.parseInt(hex.slice(1), 16);
  return (
    0.2126 * channel((n >> 16) & 255) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255)
  );
}

export const FACE_DARK = "#1E1A33";
export const FACE_LIGHT = "#F7F5F2";
/** Dark features on light bodies, light ones on dark bodies. */
export const faceColor = (body: string) => (luminance(body) >= 0.13 ? FACE_DARK : FACE_LIGHT);

export const avatarLabel = (shape: AvatarShape, state: AvatarState) =>
  `${shape.label} bot, ${state}`;
