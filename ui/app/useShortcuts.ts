import { useEffect, useLayoutEffect, useRef } from "react";

export interface ShortcutActions {
  /** Ctrl+K. */
  focusConversationSearch: () => void;
  /** Ctrl+F. */
  openMessageSearch: () => void;
  /** Alt+Up (-1) and Alt+Down (+1). */
  selectNeighbour: (step: -1 | 1) => void;
}

// Physical keys, so the shortcuts work the same with a Russian layout (Ctrl+Л is Ctrl+K).
function shortcutOf(event: KeyboardEvent): ((actions: ShortcutActions) => void) | null {
  const ctrlOnly = event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey;
  const altOnly = event.altKey && !event.ctrlKey && !event.shiftKey && !event.metaKey;
  if (ctrlOnly && event.code === "KeyK") return (a) => a.focusConversationSearch();
  if (ctrlOnly && event.code === "KeyF") return (a) => a.openMessageSearch();
  if (altOnly && event.key === "ArrowUp") return (a) => a.selectNeighbour(-1);
  if (altOnly && event.key === "ArrowDown") return (a) => a.selectNeighbour(1);
  return null;
}

/**
 * The layout's keyboard shortcuts, anywhere in the page while `enabled`. Ctrl+Q (quit) is the
 * host window's own, so it works even when the page does not answer.
 */
export function useShortcuts(enabled: boolean, actions: ShortcutActions): void {
  const latest = useRef(actions);
  useLayoutEffect(() => {
    latest.current = actions;
  });
  useEffect(() => {
    if (!enabled) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      const run = shortcutOf(event);
      if (run === null) return;
      event.preventDefault();
      run(latest.current);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [enabled]);
}
