import { useLayoutEffect, type RefObject } from "react";

/**
 * Publishes the height of the pane's composer as `--tg-composer-height` on the layout: a side
 * panel laid over the pane in a small window ends above it, so the composer's buttons stay in
 * reach while the panel is open. The composer grows with a reply, an error line or more lines.
 */
export function useComposerHeight(pane: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const layout = pane.current?.parentElement;
    const composer = pane.current?.querySelector<HTMLElement>(":scope > .tg-composer-wrap");
    if (!layout || !composer || typeof ResizeObserver === "undefined") return;
    const publish = () =>
      layout.style.setProperty("--tg-composer-height", `${composer.offsetHeight}px`);
    const observer = new ResizeObserver(publish);
    observer.observe(composer);
    publish();
    return () => {
      observer.disconnect();
      layout.style.removeProperty("--tg-composer-height");
    };
  }, [pane]);
}
