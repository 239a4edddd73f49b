// The top bar's room rule: which controls show their labels, which shrink to their icons and
// which move into the overflow menu, for the width the bar has at the current font scale.
// Widths are in em of the page's base size (14 px at scale 1), so one table holds every scale.

export type TopBarForm = "label" | "icon" | "menu";

export interface TopBarRoomItem {
  id: string;
  /** Higher stays longer: it gives up its label later and moves into the menu last. */
  priority: number;
  /** Width with its label, in em. */
  label: number;
  /** Width as an icon, in em. */
  icon: number;
  /** Whether the control may move into the overflow menu. */
  menu: boolean;
}

export const BASE_FONT_PX = 14;
/** Space between two controls and the overflow button's width, in em. */
export const TOP_BAR_GAP_EM = 0.6;
export const OVERFLOW_EM = 2.4;
/** An em of a text of `chars` characters, as wide as this font's average letter. */
export const textEm = (chars: number) => chars * 0.6;

function widthOf(items: readonly TopBarRoomItem[], forms: Record<string, TopBarForm>): number {
  const shown = items.filter((i) => forms[i.id] !== "menu");
  const menu = shown.length < items.length;
  const controls = shown.reduce((sum, i) => sum + (forms[i.id] === "icon" ? i.icon : i.label), 0);
  const count = shown.length + (menu ? 1 : 0);
  return controls + (menu ? OVERFLOW_EM : 0) + Math.max(0, count - 1) * TOP_BAR_GAP_EM;
}

/**
 * Forms for `items` in a bar `widthPx` wide at `fontScale`: labels go first, lowest priority
 * first; then icons move into the menu in the same order. What still does not fit stays as an
 * icon (the bar clips rather than wraps).
 */
export function topBarRoom(
  items: readonly TopBarRoomItem[],
  widthPx: number,
  fontScale: number,
): Record<string, TopBarForm> {
  const room = widthPx / (BASE_FONT_PX * fontScale);
  const forms: Record<string, TopBarForm> = Object.fromEntries(items.map((i) => [i.id, "label"]));
  const order = [...items].sort((a, b) => a.priority - b.priority);
  const steps: [TopBarRoomItem, TopBarForm][] = [
    ...order.filter((i) => i.icon < i.label).map((i): [TopBarRoomItem, TopBarForm] => [i, "icon"]),
    ...order.filter((i) => i.menu).map((i): [TopBarRoomItem, TopBarForm] => [i, "menu"]),
  ];
  for (const [item, form] of steps) {
    if (widthOf(items, forms) <= room) break;
    forms[item.id] = form;
  }
  return forms;
}
