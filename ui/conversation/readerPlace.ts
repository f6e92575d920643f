/** Where a reader who scrolled up is: the first row in view and how far its top is from the view's. */
export interface ReaderPlace {
  key: string;
  offset: number;
}

function rowsOf(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(":scope > [data-row-key]"));
}

/** The first row that shows in `box`, or null when none does. */
export function readerPlace(box: HTMLElement): ReaderPlace | null {
  const top = box.getBoundingClientRect().top;
  for (const row of rowsOf(box)) {
    const rect = row.getBoundingClientRect();
    if (rect.bottom > top) return { key: row.dataset.rowKey ?? "", offset: rect.top - top };
  }
  return null;
}

/**
 * Scrolls `box` so that the row of `place` is where it was, after rows above it came or went
 * (WebKit keeps the scroll position, not the content under it). A row that is gone moves nothing.
 */
export function returnTo(box: HTMLElement, place: ReaderPlace): void {
  const row = rowsOf(box).find((r) => r.dataset.rowKey === place.key);
  if (!row) return;
  const shift = row.getBoundingClientRect().top - box.getBoundingClientRect().top - place.offset;
  if (shift !== 0) box.scrollTop += shift;
}
