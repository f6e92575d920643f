/** The space a row takes before it has been laid out: one line of text with its footer and gap. */
export const ESTIMATED_ROW_EXTENT = 60;
/** How far beyond each edge of the viewport rows stay mounted, so scrolling uncovers no gap. */
export const OVERSCAN_PX = 800;
/** The viewport before the list is laid out (and in test environments, which lay nothing out). */
export const FALLBACK_VIEWPORT = 720;

/** The rows to mount, `start` up to but not including `end`, and the space the others take. */
export interface RowWindow {
  start: number;
  end: number;
  /** Height of the rows before `start`, each with its gap. */
  before: number;
  /** Height of the rows from `end` on, each with its gap. */
  after: number;
}

function sum(extents: readonly number[], from: number, to: number): number {
  let total = 0;
  for (let i = from; i < to; i += 1) total += extents[i];
  return total;
}

/** Rows `start` to `end` (clamped to the list) with the space the others take. */
export function rowsBetween(extents: readonly number[], from: number, to: number): RowWindow {
  const end = Math.min(Math.max(0, to), extents.length);
  const start = Math.min(Math.max(0, from), end);
  return {
    start,
    end,
    before: sum(extents, 0, start),
    after: sum(extents, end, extents.length),
  };
}

/**
 * The rows in and near a viewport of `viewport` pixels whose top edge lies `top` pixels below the
 * first row, given every row's extent (height plus the gap after it).
 */
export function rowsAround(
  extents: readonly number[],
  top: number,
  viewport: number,
  overscan = OVERSCAN_PX,
): RowWindow {
  const view = viewport > 0 ? viewport : FALLBACK_VIEWPORT;
  const from = top - overscan;
  const to = top + view + overscan;
  let start = 0;
  let y = 0;
  while (start < extents.length && y + extents[start] <= from) {
    y += extents[start];
    start += 1;
  }
  let end = start;
  while (end < extents.length && y < to) {
    y += extents[end];
    end += 1;
  }
  // An offset left over from a longer list (the engine clamps it only after layout) still shows
  // the list's last rows rather than nothing.
  if (start === extents.length && start > 0) return rowsAtEnd(extents, viewport, overscan);
  return rowsBetween(extents, start, end);
}

/** The newest rows: enough of them to fill the viewport and the overscan above it. */
export function rowsAtEnd(
  extents: readonly number[],
  viewport: number,
  overscan = OVERSCAN_PX,
): RowWindow {
  const view = viewport > 0 ? viewport : FALLBACK_VIEWPORT;
  let start = extents.length;
  let height = 0;
  while (start > 0 && height < view + overscan) {
    start -= 1;
    height += extents[start];
  }
  return rowsBetween(extents, start, extents.length);
}

/**
 * Whether the mounted rows still cover the viewport with at least half the overscan on each side;
 * until they stop doing so, scrolling changes nothing mounted and re-renders nothing.
 */
export function covers(
  mounted: RowWindow,
  extents: readonly number[],
  top: number,
  viewport: number,
  overscan = OVERSCAN_PX,
): boolean {
  const view = viewport > 0 ? viewport : FALLBACK_VIEWPORT;
  const margin = overscan / 2;
  const start = Math.min(mounted.start, extents.length);
  const end = Math.min(mounted.end, extents.length);
  const mountedTop = sum(extents, 0, start);
  const mountedBottom = mountedTop + sum(extents, start, end);
  const total = mountedBottom + sum(extents, end, extents.length);
  const wantTop = Math.max(0, top - margin);
  const wantBottom = Math.min(total, top + view + margin);
  return mountedTop <= wantTop && mountedBottom >= wantBottom;
}

/** Every row's extent: its measured one, else the mean of those measured, else the estimate. */
export function rowExtents(keys: readonly string[], measured: ReadonlyMap<string, number>) {
  let total = 0;
  let count = 0;
  for (const extent of measured.values()) {
    total += extent;
    count += 1;
  }
  const guess = count > 0 ? total / count : ESTIMATED_ROW_EXTENT;
  return keys.map((key) => measured.get(key) ?? guess);
}
