import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent,
  type RefObject,
  type UIEvent,
  type WheelEvent,
} from "react";
import { flushSync } from "react-dom";
import {
  covers,
  rowExtents,
  rowsAround,
  rowsAtEnd,
  rowsBetween,
  type RowWindow,
} from "./messageWindow";

// How far from the end a view still counts as showing the newest message (rounding of
// fractional positions under zoom).
const endSlack = 4;

/** Rows carry their key in this attribute, so that they can be measured and found again. */
const ROW_KEY_ATTRIBUTE = "data-row-key";

function distanceFromEnd(box: HTMLElement): number {
  return box.scrollHeight - box.scrollTop - box.clientHeight;
}

function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((key, i) => key === b[i]);
}

/** The mounted row of a key, if it is mounted. */
export function mountedRow(box: HTMLElement, key: string): HTMLElement | undefined {
  return mountedRows(box).find((row) => row.getAttribute(ROW_KEY_ATTRIBUTE) === key);
}

function mountedRows(box: HTMLElement): HTMLElement[] {
  const rows: HTMLElement[] = [];
  for (const child of box.children) {
    if (child instanceof HTMLElement && child.hasAttribute(ROW_KEY_ATTRIBUTE)) rows.push(child);
  }
  return rows;
}

/**
 * What has been measured. It changes in place (a copy per arriving message would cost a long
 * conversation its whole history each time); `version` counts the changes.
 */
class Heights {
  /** Each measured row's height with the gap after it, by row key. */
  readonly byKey = new Map<string, number>();
  /** The list's width they were measured at. */
  width = 0;
  viewport = 0;
  gap = 0;
  version = 0;

  /** `changed` hears of every new version: the list renders its spacers anew. */
  constructor(private readonly changed: (version: number) => void) {}

  /** Reads the mounted rows; true when anything differs from what was known. */
  update(box: HTMLElement): boolean {
    let changed = false;
    if (box.clientWidth !== this.width) {
      // Another width wraps every text anew: the old heights say nothing any more.
      this.byKey.clear();
      this.width = box.clientWidth;
      changed = true;
    }
    if (box.clientHeight !== this.viewport) {
      this.viewport = box.clientHeight;
      changed = true;
    }
    const gap = parseFloat(getComputedStyle(box).rowGap) || 0;
    if (gap !== this.gap) {
      this.gap = gap;
      changed = true;
    }
    for (const row of mountedRows(box)) {
      const height = row.offsetHeight;
      // Nothing laid out (a hidden pane, a test environment): keep the estimate.
      if (height === 0) continue;
      const key = row.getAttribute(ROW_KEY_ATTRIBUTE)!;
      if (this.byKey.get(key) === height + gap) continue;
      this.byKey.set(key, height + gap);
      changed = true;
    }
    if (changed) {
      this.version += 1;
      this.changed(this.version);
    }
    return changed;
  }
}

interface Placement {
  /** Whether the view keeps the newest message in view. */
  following: boolean;
  /** The rows mounted while not following. */
  start: number;
  end: number;
  /** The conversation and topic the view belongs to: a new one starts at its newest message. */
  viewKey: string;
}

/** A row seen at the top of the view, and where it was: it stays there while rows above change. */
interface Anchor {
  key: string;
  offset: number;
}

export interface MessageWindowOptions {
  /** The row keys of the shown messages, oldest first. */
  keys: readonly string[];
  /** The conversation and topic: a new one brings the newest message into view. */
  viewKey: string;
  /** The conversation's whole message count: a change brings the newest message into view. */
  totalCount: number;
  /**
   * The count is the one a catch-up after a lost connection left: then a reader who scrolled up
   * stays at the message they were reading.
   */
  caughtUp?: boolean;
  /** Whether the newest message was written here: sending one brings it into view in any case. */
  newestOwn: boolean;
}

/**
 * Mounts only the rows of a message list that are in or near its view and stands in for the
 * others with two spacers of their measured (else estimated) height, so that a long conversation
 * costs what its visible part costs. The view follows the newest message while the reader leaves
 * it at the end; scrolled up, the row at the top of the view stays put while rows above it are
 * measured, grow or get mounted. A change of the message count brings the newest message into
 * view, except the one a catch-up after a lost connection makes while the reader is scrolled up.
 */
export function useMessageWindow(
  list: RefObject<HTMLDivElement | null>,
  { keys, viewKey, totalCount, caughtUp = false, newestOwn }: MessageWindowOptions,
) {
  const [version, setVersion] = useState(0);
  const [heights] = useState(() => new Heights(setVersion));
  const [placement, setPlacement] = useState<Placement>({
    following: true,
    start: 0,
    end: 0,
    viewKey,
  });
  let current = placement;
  if (placement.viewKey !== viewKey) {
    // Another conversation or topic opens at its newest message from its first render on.
    current = { ...placement, following: true, viewKey };
    setPlacement(current);
  }

  // `version` stands for the heights, which change in place.
  const extents = useMemo(
    () => rowExtents(keys, heights.byKey),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [keys, heights, version],
  );
  const rows: RowWindow = current.following
    ? rowsAtEnd(extents, heights.viewport)
    : rowsBetween(extents, current.start, current.end);

  const following = useRef(true);
  const jump = useRef(true);
  const anchor = useRef<Anchor | null>(null);
  const lastTop = useRef(0);
  // The content's height when the position was last known: a position that went back while the
  // content changed was the engine clamping it, not the reader scrolling.
  const lastHeight = useRef(0);
  const ownScrollTop = useRef<number | null>(null);
  const scheduled = useRef(0);
  // A row asked for by `reveal` that is scrolled into view once it is mounted.
  const revealing = useRef<string | null>(null);
  const state = useRef({ extents, rows, keys });
  useLayoutEffect(() => {
    state.current = { extents, rows, keys };
    following.current = current.following;
  });

  const scrollTo = useCallback((box: HTMLElement, top: number) => {
    box.scrollTop = top;
    ownScrollTop.current = box.scrollTop;
    lastTop.current = box.scrollTop;
    lastHeight.current = box.scrollHeight;
  }, []);

  /** Reads the mounted rows' heights; true when any differs from what the extents assumed. */
  const measure = useCallback((box: HTMLElement) => heights.update(box), [heights]);

  const recordAnchor = useCallback((box: HTMLElement) => {
    const top = box.scrollTop;
    const row = mountedRows(box).find((r) => r.offsetTop + r.offsetHeight > top);
    anchor.current = row
      ? { key: row.getAttribute(ROW_KEY_ATTRIBUTE)!, offset: row.offsetTop - top }
      : null;
  }, []);

  const restoreAnchor = useCallback(
    (box: HTMLElement) => {
      const kept = anchor.current;
      if (!kept) return;
      const row = mountedRow(box, kept.key);
      if (!row) return;
      const moved = row.offsetTop - box.scrollTop - kept.offset;
      if (moved !== 0) scrollTo(box, box.scrollTop + moved);
    },
    [scrollTo],
  );

  /** Mounts the rows for the current offset when those mounted no longer cover the view. */
  const sync = useCallback((box: HTMLElement) => {
    if (following.current) return;
    const { extents: all, rows: mounted } = state.current;
    const first = box.querySelector<HTMLElement>(`[${ROW_KEY_ATTRIBUTE}]`);
    const rowsTop = first ? first.offsetTop - mounted.before : 0;
    const top = box.scrollTop - rowsTop;
    if (covers(mounted, all, top, box.clientHeight)) return;
    const next = rowsAround(all, top, box.clientHeight);
    setPlacement((p) =>
      !p.following && p.start === next.start && p.end === next.end
        ? p
        : { ...p, following: false, start: next.start, end: next.end },
    );
  }, []);

  const setFollowing = useCallback((value: boolean) => {
    if (following.current === value) return;
    following.current = value;
    const { rows: mounted } = state.current;
    setPlacement((p) => ({ ...p, following: value, start: mounted.start, end: mounted.end }));
  }, []);

  /**
   * The reader has put focus on a row (a click, a key): a view away from the end, however it got
   * there and whether or not its scroll event has come yet, stays where it is.
   */
  const stayPut = useCallback(
    (box: HTMLElement) => {
      if (!following.current || distanceFromEnd(box) <= endSlack) return;
      lastTop.current = box.scrollTop;
      lastHeight.current = box.scrollHeight;
      recordAnchor(box);
      setFollowing(false);
    },
    [recordAnchor, setFollowing],
  );

  /** Scrolls the list just enough to show the whole row (its top when it is taller than the view). */
  const showRow = useCallback(
    (box: HTMLElement, row: HTMLElement) => {
      const top = row.offsetTop;
      const bottom = top + row.offsetHeight;
      if (top < box.scrollTop) scrollTo(box, top);
      else if (bottom > box.scrollTop + box.clientHeight) {
        scrollTo(box, Math.min(top, bottom - box.clientHeight));
      }
      // The row at the top of the view now is the one that stays put while rows change.
      recordAnchor(box);
      // A row above the newest one that needed the view to move takes it off the end.
      if (distanceFromEnd(box) > endSlack) setFollowing(false);
    },
    [recordAnchor, scrollTo, setFollowing],
  );

  /**
   * Brings the row at `index` of the list `box` into view: the newest row as the view that follows the end, any
   * other by scrolling to it, after mounting the rows around it when it is not mounted.
   */
  const reveal = useCallback(
    (box: HTMLElement, index: number) => {
      const { extents: all, keys: shown } = state.current;
      if (index < 0 || index >= shown.length) return;
      if (index === shown.length - 1) {
        jump.current = true;
        if (following.current) {
          if (distanceFromEnd(box) > 0) scrollTo(box, box.scrollHeight);
        } else setFollowing(true);
        return;
      }
      const row = mountedRow(box, shown[index]);
      if (row) {
        showRow(box, row);
        return;
      }
      revealing.current = shown[index];
      following.current = false;
      const top = all.slice(0, index).reduce((total, extent) => total + extent, 0);
      const next = rowsAround(all, top, box.clientHeight);
      setPlacement((p) => ({ ...p, following: false, start: next.start, end: next.end }));
    },
    [scrollTo, setFollowing, showRow],
  );

  // A new conversation or topic, and a change of the message count, bring the newest message into
  // view; a catch-up, and a message that arrives while the keyboard is on an older row, keep a
  // reader who scrolled up in place. A filter (the in-chat search) moves nothing.
  const seen = useRef({ viewKey: "", totalCount: 0, keys: [] as readonly string[] });
  const filtered = useRef(false);
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = { viewKey, totalCount, keys };
    if (before.viewKey !== viewKey) {
      jump.current = true;
    } else if (before.totalCount !== totalCount) {
      const reading = list.current?.contains(document.activeElement) ?? false;
      if (following.current || newestOwn || (!caughtUp && !reading)) {
        jump.current = true;
        setFollowing(true);
      }
    } else if (before.keys !== keys && !sameKeys(before.keys, keys)) {
      filtered.current = true;
    }
  }, [list, viewKey, totalCount, caughtUp, newestOwn, keys, setFollowing]);

  // After every commit: heights first (a change renders the spacers again before the frame is
  // painted), then the position.
  useLayoutEffect(() => {
    const box = list.current;
    if (!box) return;
    // New heights render the spacers again before the frame is painted; this runs once more then.
    if (measure(box)) return;
    const wasFiltered = filtered.current;
    filtered.current = false;
    const revealed = revealing.current === null ? undefined : mountedRow(box, revealing.current);
    // A position gone back over the same content that no scroll event has reported yet (it comes
    // with the next frame) is the reader's: a render in between (a row taking focus as it is
    // clicked) must not carry the view back to the end under the pointer.
    const unreported =
      !jump.current &&
      following.current &&
      box.scrollTop < lastTop.current &&
      box.scrollHeight === lastHeight.current;
    if (revealed) {
      revealing.current = null;
      showRow(box, revealed);
    } else if (unreported) {
      lastTop.current = box.scrollTop;
      setFollowing(false);
    } else if (jump.current || (following.current && !wasFiltered)) {
      jump.current = false;
      if (distanceFromEnd(box) > 0) scrollTo(box, box.scrollHeight);
    } else if (following.current) {
      // Rows that come back as a search is cleared appear around the view without moving it.
      if (distanceFromEnd(box) > endSlack) setFollowing(false);
    } else {
      restoreAnchor(box);
    }
    lastHeight.current = box.scrollHeight;
    recordAnchor(box);
    sync(box);
  });

  // Growth after the commit: pictures and videos that load, media whose address comes late, a
  // composer that takes more room. Only the mounted rows are watched.
  useLayoutEffect(() => {
    const box = list.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const sizes = new ResizeObserver(() => {
      flushSync(() => {
        if (measure(box) && following.current) jump.current = true;
      });
    });
    sizes.observe(box);
    const watched = new Set<Element>();
    const watch = () => {
      const now = new Set<Element>(mountedRows(box));
      for (const row of watched) if (!now.has(row)) sizes.unobserve(row);
      for (const row of now) if (!watched.has(row)) sizes.observe(row);
      watched.clear();
      now.forEach((row) => watched.add(row));
    };
    const rowsChange = new MutationObserver(watch);
    rowsChange.observe(box, { childList: true });
    watch();
    return () => {
      rowsChange.disconnect();
      sizes.disconnect();
    };
  }, [list, measure]);

  const onScroll = useCallback(
    (event: UIEvent<HTMLDivElement>) => {
      const box = event.currentTarget;
      const own = ownScrollTop.current === box.scrollTop;
      ownScrollTop.current = null;
      const reader = !own && box.scrollHeight === lastHeight.current;
      if (distanceFromEnd(box) <= endSlack) setFollowing(true);
      else if (reader && box.scrollTop < lastTop.current) setFollowing(false);
      lastTop.current = box.scrollTop;
      lastHeight.current = box.scrollHeight;
      if (typeof requestAnimationFrame !== "function") {
        recordAnchor(box);
        sync(box);
        return;
      }
      if (scheduled.current !== 0) return;
      scheduled.current = requestAnimationFrame(() => {
        scheduled.current = 0;
        recordAnchor(box);
        // The rows for the new offset go into this frame, not the next one.
        flushSync(() => sync(box));
      });
    },
    [recordAnchor, setFollowing, sync],
  );

  // The user taking over: the wheel upwards. Keyboard, touch and the scroll bar are seen as
  // positions going back.
  const onWheel = useCallback(
    (event: WheelEvent<HTMLDivElement>) => {
      if (event.deltaY < 0) setFollowing(false);
    },
    [setFollowing],
  );
  const onPointerDown = useCallback((event: PointerEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) ownScrollTop.current = null;
  }, []);

  return {
    rows,
    gap: heights.gap,
    following: current.following,
    reveal,
    stayPut,
    handlers: { onScroll, onWheel, onPointerDown },
  };
}
