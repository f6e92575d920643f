import {
  useEffect,
  useLayoutEffect,
  useRef,
  type KeyboardEvent as ReactKeyboardEvent,
  type RefObject,
} from "react";

// Overlays that Escape closes, the most recently opened last: one key press closes only the
// overlay on top (a menu opened over a dialog goes first, the dialog stays).
const escapeStack: { current: () => void }[] = [];

function onDocumentKeyDown(event: KeyboardEvent) {
  // Escape while an input method composes text cancels the composition, not the overlay.
  if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
  const top = escapeStack[escapeStack.length - 1];
  if (!top) return;
  event.preventDefault();
  top.current();
}

/** While the calling overlay is mounted, Escape anywhere in the page calls `onEscape`. */
export function useEscape(onEscape: () => void): void {
  const handler = useRef(onEscape);
  useLayoutEffect(() => {
    handler.current = onEscape;
  });
  useEffect(() => {
    const entry = { current: () => handler.current() };
    escapeStack.push(entry);
    if (escapeStack.length === 1) document.addEventListener("keydown", onDocumentKeyDown);
    return () => {
      const at = escapeStack.indexOf(entry);
      if (at >= 0) escapeStack.splice(at, 1);
      if (escapeStack.length === 0) document.removeEventListener("keydown", onDocumentKeyDown);
    };
  }, []);
}

// The element focused before the current one: an overlay whose field focuses itself on mounting
// (autoFocus) has taken focus before its own effect runs, and this still knows the opener.
let previousFocus: Element | null = null;
let currentFocus: Element | null = null;
if (typeof document !== "undefined") {
  document.addEventListener(
    "focusin",
    (event) => {
      if (event.target === currentFocus) return;
      previousFocus = currentFocus;
      currentFocus = event.target instanceof Element ? event.target : null;
    },
    true,
  );
}

const FIELDS = "input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea";

function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || active === document.documentElement;
}

/**
 * Moves focus into an overlay when it opens and back to whatever had it (the button that opened
 * it, as a rule) when it closes. `first` names what takes focus on opening: the first element
 * matching it, else the container itself (which then needs a tabIndex of -1). Focus already
 * inside (an input with autoFocus) stays where it is.
 */
export function useFocusInside(container: RefObject<HTMLElement | null>, first = FIELDS): void {
  useLayoutEffect(() => {
    const element = container.current;
    const active = document.activeElement;
    const before = element?.contains(active)
      ? active === currentFocus
        ? previousFocus
        : currentFocus
      : active;
    const opener = before instanceof HTMLElement ? before : null;
    if (element && !element.contains(active)) {
      const target = element.querySelector<HTMLElement>(first) ?? element;
      target.focus();
    }
    return () => {
      // Another overlay or field may have taken focus meanwhile: leave it there.
      const inside = element?.contains(document.activeElement) ?? false;
      if (!inside && !focusIsLost()) return;
      if (opener && opener.isConnected && opener !== element && !element?.contains(opener)) {
        opener.focus();
      }
    };
    // Only opening and closing move focus; re-renders of an open overlay do not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

// A frame (the in-app player's) is a Tab stop of its own: focus goes into the provider's page.
const TABBABLE =
  'a[href], button:not([disabled]), input:not([type=hidden]):not([disabled]), select:not([disabled]), textarea:not([disabled]), iframe, [tabindex]:not([tabindex="-1"])';

/**
 * Keeps Tab inside a modal overlay: past its last control focus wraps to the first, and back
 * before the first to the last. Meant for the overlay's onKeyDown.
 */
export function trapTab(event: ReactKeyboardEvent<HTMLElement>): void {
  if (event.key !== "Tab") return;
  const controls = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(TABBABLE));
  if (controls.length === 0) {
    event.preventDefault();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  const outside = !event.currentTarget.contains(active) || active === event.currentTarget;
  if (event.shiftKey && (active === first || outside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || outside)) {
    event.preventDefault();
    first.focus();
  }
}

/**
 * The arrow keys, Home and End move focus between the entries (matching `entry`) of a menu.
 * Meant for the menu's onKeyDown.
 */
export function moveInMenu(event: ReactKeyboardEvent<HTMLElement>, entry: string): void {
  const entries = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(entry));
  if (entries.length === 0) return;
  const at = entries.findIndex((element) => element === document.activeElement);
  let next: number;
  switch (event.key) {
    case "ArrowDown":
      next = at < 0 ? 0 : (at + 1) % entries.length;
      break;
    case "ArrowUp":
      next = at < 0 ? entries.length - 1 : (at - 1 + entries.length) % entries.length;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = entries.length - 1;
      break;
    default:
      return;
  }
  event.preventDefault();
  entries[next].focus();
}

/** Whether an element is shown: neither it nor an ancestor up to `within` is hidden. */
function shown(element: HTMLElement, within: HTMLElement): boolean {
  for (let node: HTMLElement | null = element; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.display === "none" || style.visibility === "hidden") return false;
    if (node === within) break;
  }
  return true;
}

/** The shown controls inside `container` that Tab reaches, in document order. */
export function tabbablesIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (element) => element.tabIndex >= 0 && shown(element, container),
  );
}

/**
 * The control that Tab (or, with `forward` false, Shift+Tab) moves to from `from`: the next shown
 * one in document order that Tab reaches.
 */
export function nextTabbable(from: Element, forward: boolean): HTMLElement | null {
  const side = forward ? Node.DOCUMENT_POSITION_FOLLOWING : Node.DOCUMENT_POSITION_PRECEDING;
  const candidates = Array.from(document.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.contains(from) &&
      (from.compareDocumentPosition(element) & side) !== 0,
  );
  if (!forward) candidates.reverse();
  return candidates.find((element) => shown(element, document.body)) ?? null;
}

/**
 * Moves focus to the first control after `container` (or, with `forward` false, the last one
 * before it) that takes it, as Tab would from outside the container's own stops. True when one
 * did; the caller then prevents the key's own move.
 */
export function focusPast(container: HTMLElement, forward: boolean): boolean {
  const side = forward ? Node.DOCUMENT_POSITION_FOLLOWING : Node.DOCUMENT_POSITION_PRECEDING;
  const candidates = Array.from(document.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (element) =>
      element.tabIndex >= 0 &&
      !container.contains(element) &&
      !element.contains(container) &&
      (container.compareDocumentPosition(element) & side) !== 0,
  );
  if (!forward) candidates.reverse();
  // A hidden control does not take focus: the next one is tried.
  return candidates.some((element) => {
    element.focus();
    return document.activeElement === element;
  });
}
