// Geometry of a virtual list: where each row starts and which rows meet
// the visible band.

/** Each row's top and the list's total height, from the rows' heights. */
export function rowOffsets<R>(
  rows: readonly R[],
  height: (row: R) => number,
): { offsets: number[]; total: number } {
  const offsets: number[] = new Array(rows.length);
  let y = 0;
  for (let i = 0; i < rows.length; i++) {
    offsets[i] = y;
    y += height(rows[i]!);
  }
  return { offsets, total: y };
}

/** The index range [start, end) of rows that meet the band [top, top + height), with `overscan` rows either side. */
export function visibleRange(
  offsets: readonly number[],
  total: number,
  top: number,
  height: number,
  overscan = 6,
): [number, number] {
  const n = offsets.length;
  if (n === 0) return [0, 0];
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid]! <= top) lo = mid;
    else hi = mid - 1;
  }
  let end = lo;
  const bottom = Math.min(total, top + height);
  while (end < n && offsets[end]! < bottom) end++;
  return [Math.max(0, lo - overscan), Math.min(n, end + overscan)];
}
