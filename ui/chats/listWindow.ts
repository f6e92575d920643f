import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

/** A row's height when none has been laid out yet; `.tg-chat-row` in sidebar.css fixes it. */
export const FALLBACK_ROW_HEIGHT = 64;
/** The list's height before it is laid out (and in test environments, which lay nothing out). */
export const FALLBACK_VIEWPORT_HEIGHT = 720;
/** Rows mounted beyond each edge of the viewport, so that scrolling never uncovers empty space. */
export const OVERSCAN_ROWS = 6;

/** The rows to mount: indices from `start` up to, not including, `end`. */
export interface RowRange {
  start: number;
  end: number;
}

export interface ListMetrics {
  scrollTop: number;
  viewportHeight: number;
  rowHeight: number;
}

/** Which rows of `count` fixed-height rows are in or near the viewport. */
export function rowRange(metrics: ListMetrics, count: number, overscan = OVERSCAN_ROWS): RowRange {
  if (count <= 0) return { start: 0, end: 0 };
  const rowHeight = metrics.rowHeight > 0 ? metrics.rowHeight : FALLBACK_ROW_HEIGHT;
  const viewport = metrics.viewportHeight > 0 ? metrics.viewportHeight : FALLBACK_VIEWPORT_HEIGHT;
  const rowsInView = Math.ceil(viewport / rowHeight);
  // A list that just got shorter may still report the old offset until the engine clamps it.
  const lastFirst = Math.max(0, count - rowsInView);
  const first = Math.min(Math.max(0, Math.floor(metrics.scrollTop / rowHeight)), lastFirst);
  return {
    start: Math.max(0, first - overscan),
    end: Math.min(count, first + rowsInView + 1 + overscan),
  };
}

interface WindowState {
  /** The index of the first row at least partly in view. */
  firstRow: number;
  viewportHeight: number;
  rowHeight: number;
  /** The filter the offset belongs to. */
  resetKey: string;
}

function sameState(a: WindowState, b: WindowState): boolean {
  return (
    a.firstRow === b.firstRow &&
    a.viewportHeight === b.viewportHeight &&
    a.rowHeight === b.rowHeight &&
    a.resetKey === b.resetKey
  );
}

export interface ListWindow extends RowRange {
  rowHeight: number;
  /** Mounts the rows for the list's current offset now, after the offset was set by code. */
  sync: () => void;
}

/**
 * Windowing for a scrolling list of fixed-height rows. The element scrolls; its first row (found
 * with `rowSelector`) gives the row height. The state changes only when the first row in view,
 * the viewport or the row height changes, so scrolling within a row re-renders nothing. A new
 * `resetKey` (a new filter) scrolls back to the top.
 */
export function useListWindow(
  listRef: RefObject<HTMLElement | null>,
  count: number,
  resetKey: string,
  rowSelector: string,
): ListWindow {
  const [state, setState] = useState<WindowState>({
    firstRow: 0,
    viewportHeight: 0,
    rowHeight: 0,
    resetKey,
  });
  let current = state;
  if (state.resetKey !== resetKey) {
    // Rendering the new results from their top right away, not a frame after the old offset.
    current = { ...state, firstRow: 0, resetKey };
    setState(current);
  }

  const resetKeyRef = useRef(resetKey);
  useLayoutEffect(() => {
    resetKeyRef.current = resetKey;
  });

  // Assigned by the effect below, for the effect that measures the first rows to appear.
  const syncRef = useRef<(() => void) | null>(null);
  // Whether the list may be scrolled away from its top: a new filter then has to scroll it back.
  // Kept from the scroll events so that a keystroke does not read the offset, which would lay the
  // page out in the middle of the commit.
  const offTopRef = useRef(false);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    let measuredRow = 0;
    const sync = () => {
      if (measuredRow === 0) {
        const row = list.querySelector<HTMLElement>(rowSelector);
        measuredRow = row?.offsetHeight ?? 0;
      }
      const rowHeight = measuredRow > 0 ? measuredRow : FALLBACK_ROW_HEIGHT;
      const scrollTop = list.scrollTop;
      offTopRef.current = scrollTop !== 0;
      const next: WindowState = {
        firstRow: Math.floor(scrollTop / rowHeight),
        viewportHeight: list.clientHeight,
        rowHeight: measuredRow,
        resetKey: resetKeyRef.current,
      };
      setState((previous) => (sameState(previous, next) ? previous : next));
    };
    syncRef.current = sync;

    let frame = 0;
    const onScroll = () => {
      offTopRef.current = true;
      if (typeof requestAnimationFrame !== "function") {
        sync();
        return;
      }
      if (frame !== 0) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        // The rows for the new offset go into this frame, not the next one.
        flushSync(sync);
      });
    };
    list.addEventListener("scroll", onScroll, { passive: true });

    let resizeObserver: ResizeObserver | null = null;
    if (typeof ResizeObserver === "function") {
      resizeObserver = new ResizeObserver(() => sync());
      resizeObserver.observe(list);
    } else {
      window.addEventListener("resize", sync);
    }
    sync();
    return () => {
      list.removeEventListener("scroll", onScroll);
      if (frame !== 0) cancelAnimationFrame(frame);
      if (resizeObserver) resizeObserver.disconnect();
      else window.removeEventListener("resize", sync);
      syncRef.current = null;
    };
  }, [listRef, rowSelector]);

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || !offTopRef.current) return;
    list.scrollTop = 0;
    offTopRef.current = false;
  }, [listRef, resetKey]);

  // Rows appearing in a list that had none: their height is measured now.
  const hasRows = count > 0;
  useLayoutEffect(() => {
    if (hasRows && current.rowHeight === 0) syncRef.current?.();
  }, [hasRows, current.rowHeight]);

  const rowHeight = current.rowHeight || FALLBACK_ROW_HEIGHT;
  const range = rowRange(
    { scrollTop: current.firstRow * rowHeight, viewportHeight: current.viewportHeight, rowHeight },
    count,
  );
  const sync = useCallback(() => syncRef.current?.(), []);
  return { ...range, rowHeight, sync };
}
