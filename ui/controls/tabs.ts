import type { KeyboardEvent as ReactKeyboardEvent } from "react";

/**
 * The attributes of one tab of a tab list with a single Tab stop: the selected tab, or the
 * first when none is, takes focus; the others are reached with the arrow keys.
 */
export function tabProps(selected: boolean, tabStop = selected) {
  return {
    role: "tab",
    "aria-selected": selected,
    tabIndex: tabStop ? 0 : -1,
  } as const;
}

/**
 * The arrow keys, Home and End move between the tabs of a tab list and select the one they land
 * on (its own click handler does). Meant for the tab list's onKeyDown.
 */
export function moveInTabList(event: ReactKeyboardEvent<HTMLElement>): void {
  const tabs = Array.from(event.currentTarget.querySelectorAll<HTMLElement>('[role="tab"]'));
  if (tabs.length === 0) return;
  const at = tabs.findIndex((tab) => tab === document.activeElement);
  let next: number;
  switch (event.key) {
    case "ArrowRight":
      next = (at + 1) % tabs.length;
      break;
    case "ArrowLeft":
      next = at < 0 ? tabs.length - 1 : (at - 1 + tabs.length) % tabs.length;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = tabs.length - 1;
      break;
    default:
      return;
  }
  event.preventDefault();
  tabs[next].focus();
  tabs[next].click();
}
