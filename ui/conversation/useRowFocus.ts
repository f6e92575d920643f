import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type RefObject,
} from "react";
import { focusPast, nextTabbable, tabbablesIn } from "../controls/keyboard";
import { mountedRow } from "./useMessageWindow";
import type { RowWindow } from "./messageWindow";

const ROW_KEY = "data-row-key";

/** The row of the list that holds `target`, if any. */
function rowOf(list: HTMLElement, target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const row = target.closest<HTMLElement>(`[${ROW_KEY}]`);
  return row && row.parentElement === list ? row : null;
}

function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

export interface RowFocusOptions {
  /** The row keys of the shown messages, oldest first. */
  keys: readonly string[];
  /** The conversation and topic: the active row belongs to one of them. */
  viewKey: string;
  /** The mounted rows. */
  rows: RowWindow;
  /** Brings the row at an index into view, mounting it first when it is not mounted. */
  reveal: (box: HTMLElement, index: number) => void;
  /** Keeps the view where the reader has it as a row takes focus. */
  stayPut: (box: HTMLElement) => void;
  /** Opens the row's message menu (Shift+F10, the context-menu key, Enter on the row). */
  openMenu: (row: HTMLElement, index: number, event: KeyboardEvent) => void;
}

/**
 * The message list as one Tab stop of focusable rows (a roving tab index): the active row, else
 * the newest one, is the stop; Up and Down, Home and End move between the rows, mounting those
 * that are not; Tab from a row goes through its own controls and then out of the list, and Tab
 * from outside comes in on the stop. Focus
 * that a re-render takes away with its row (deleted, or scrolled out of the mounted rows) goes to
 * the nearest row instead of the page.
 */
export function useRowFocus(
  list: RefObject<HTMLDivElement | null>,
  { keys, viewKey, rows, reveal, stayPut, openMenu }: RowFocusOptions,
) {
  const [active, setActive] = useState<{ viewKey: string; key: string } | null>(null);
  const activeKey = active?.viewKey === viewKey ? active.key : null;
  const mounted = (index: number) => index >= rows.start && index < rows.end;
  const activeAt = activeKey === null ? -1 : keys.indexOf(activeKey);
  // The list itself is the stop while neither the active nor the newest row is mounted.
  const tabStop =
    activeAt >= 0 && mounted(activeAt)
      ? keys[activeAt]
      : keys.length > 0 && mounted(keys.length - 1)
        ? keys[keys.length - 1]
        : null;

  const latest = useRef({ keys, viewKey, tabStop });
  // A row to focus as soon as it is mounted.
  const pending = useRef<string | null>(null);
  // The row that has focus, kept while its element is gone: its place finds the neighbour.
  const held = useRef<{ key: string; index: number; viewKey: string } | null>(null);

  const focusRow = useCallback(
    (box: HTMLElement, index: number) => {
      const key = latest.current.keys[index];
      if (key === undefined) return;
      const row = mountedRow(box, key);
      if (row) row.focus({ preventScroll: true });
      else pending.current = key;
      reveal(box, index);
    },
    [reveal],
  );

  useLayoutEffect(() => {
    latest.current = { keys, viewKey, tabStop };
    const box = list.current;
    if (!box) return;
    if (pending.current !== null) {
      const row = mountedRow(box, pending.current);
      if (row) {
        pending.current = null;
        row.focus({ preventScroll: true });
      }
      return;
    }
    const last = held.current;
    if (!last || !focusIsLost()) return;
    if (last.viewKey !== viewKey || keys.length === 0) {
      held.current = null;
      return;
    }
    const index = keys.indexOf(last.key);
    if (index < 0) {
      // Deleted: the message that took its place, or the one before it at the end.
      focusRow(box, Math.min(last.index, keys.length - 1));
    } else if (rows.end > rows.start) {
      // Scrolled out of the mounted rows: the nearest mounted one, where the reader is.
      const nearest = Math.min(Math.max(index, rows.start), rows.end - 1);
      mountedRow(box, keys[nearest])?.focus({ preventScroll: true });
    }
  });

  // Tab into the list from either side lands on its stop, not on a control of another row that
  // comes first in the page.
  useEffect(() => {
    const onTab = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Tab" || event.defaultPrevented || event.altKey || event.ctrlKey) return;
      const box = list.current;
      const from = document.activeElement;
      if (!box || !from || box.contains(from)) return;
      const next = nextTabbable(from, !event.shiftKey);
      if (!next || !box.contains(next)) return;
      event.preventDefault();
      const { keys: shown, tabStop: stop } = latest.current;
      focusRow(box, stop === null ? shown.length - 1 : shown.indexOf(stop));
    };
    // Focus elsewhere leaves the list, unless it went to a menu or dialog opened over the list:
    // a message deleted from its menu takes its row away as the menu closes.
    const onFocusIn = (event: globalThis.FocusEvent) => {
      const target = event.target;
      const box = list.current;
      if (!(target instanceof Element) || !box || box.contains(target)) return;
      if (!target.closest('[role="menu"], [role="dialog"]')) held.current = null;
    };
    document.addEventListener("keydown", onTab, true);
    document.addEventListener("focusin", onFocusIn, true);
    return () => {
      document.removeEventListener("keydown", onTab, true);
      document.removeEventListener("focusin", onFocusIn, true);
    };
  }, [list, focusRow]);

  const onFocus = useCallback(
    (event: FocusEvent<HTMLDivElement>) => {
      const box = event.currentTarget;
      const { keys: shown, viewKey: view } = latest.current;
      if (event.target === box) {
        focusRow(box, shown.length - 1);
        return;
      }
      const row = rowOf(box, event.target);
      if (!row) return;
      const key = row.getAttribute(ROW_KEY)!;
      stayPut(box);
      held.current = { key, index: shown.indexOf(key), viewKey: view };
      setActive((old) => (old?.viewKey === view && old.key === key ? old : { viewKey: view, key }));
    },
    [focusRow, stayPut],
  );

  // Focus given to nothing leaves the list; a row taken out of the page loses focus without a
  // reader moving it, which is not leaving.
  const onBlur = useCallback((event: FocusEvent<HTMLDivElement>) => {
    if (event.relatedTarget === null && event.target.isConnected) held.current = null;
  }, []);

  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLDivElement>) => {
      const box = event.currentTarget;
      const row = rowOf(box, event.target);
      if (!row || event.defaultPrevented) return;
      if (event.key === "Tab") {
        const controls = tabbablesIn(row);
        const last = controls[controls.length - 1] ?? row;
        const leaving = event.shiftKey ? event.target === row : event.target === last;
        if (leaving && focusPast(box, !event.shiftKey)) event.preventDefault();
        return;
      }
      // Keys pressed on a control inside the row are that control's.
      if (event.target !== row || event.altKey || event.ctrlKey || event.metaKey) return;
      const { keys: shown } = latest.current;
      const at = shown.indexOf(row.getAttribute(ROW_KEY)!);
      let next: number;
      switch (event.key) {
        case "ArrowUp":
          next = Math.max(0, at - 1);
          break;
        case "ArrowDown":
          next = Math.min(shown.length - 1, at + 1);
          break;
        case "Home":
          next = 0;
          break;
        case "End":
          next = shown.length - 1;
          break;
        case "F10":
          if (event.shiftKey) openMenu(row, at, event);
          return;
        case "ContextMenu":
        case "Enter":
          if (!event.shiftKey) openMenu(row, at, event);
          return;
        default:
          return;
      }
      if (event.shiftKey) return;
      event.preventDefault();
      focusRow(box, next);
    },
    [focusRow, openMenu],
  );

  return { tabStop, handlers: { onFocus, onBlur, onKeyDown } };
}
