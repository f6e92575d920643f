import { useRef, useState, type KeyboardEvent } from "react";
import { useEscape, useFocusInside } from "../controls/keyboard";

const COLUMNS = 6;

export interface EmojiPickerProps {
  emojis: readonly string[];
  onPick: (emoji: string) => void;
  /** Escape closes the picker; focus then goes back to the button that opened it. */
  onClose: () => void;
}

function rowsOf(emojis: readonly string[]): string[][] {
  const rows: string[][] = [];
  for (let at = 0; at < emojis.length; at += COLUMNS) rows.push(emojis.slice(at, at + COLUMNS));
  return rows;
}

/** Where an arrow key, Home or End moves from `at` in a grid of `count` cells, else null. */
function moveInGrid(key: string, at: number, count: number): number | null {
  const column = at % COLUMNS;
  const rowStart = at - column;
  switch (key) {
    case "ArrowRight":
      return column < COLUMNS - 1 && at + 1 < count ? at + 1 : at;
    case "ArrowLeft":
      return column > 0 ? at - 1 : at;
    case "ArrowDown":
      return at + COLUMNS < count ? at + COLUMNS : at;
    case "ArrowUp":
      return at - COLUMNS >= 0 ? at - COLUMNS : at;
    case "Home":
      return rowStart;
    case "End":
      return Math.min(rowStart + COLUMNS - 1, count - 1);
    default:
      return null;
  }
}

/**
 * The emoji grid over the composer. It takes focus when it opens, the arrow keys move between
 * the emoji (one Tab stop for the whole grid) and Enter or Space picks the focused one; the
 * picker stays open for more.
 */
export function EmojiPicker({ emojis, onPick, onClose }: EmojiPickerProps) {
  const grid = useRef<HTMLDivElement>(null);
  const [active, setActive] = useState(0);
  useEscape(onClose);
  useFocusInside(grid, ".tg-emoji-btn");
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = moveInGrid(event.key, active, emojis.length);
    if (next === null) return;
    event.preventDefault();
    setActive(next);
    grid.current?.querySelectorAll<HTMLElement>(".tg-emoji-btn")[next]?.focus();
  };
  return (
    <div
      className="tg-emoji-picker"
      role="grid"
      aria-label="Эмодзи"
      ref={grid}
      onKeyDown={onKeyDown}
    >
      {rowsOf(emojis).map((row, r) => (
        <div className="tg-emoji-row" role="row" key={r}>
          {row.map((emoji, c) => {
            const index = r * COLUMNS + c;
            return (
              <span role="gridcell" key={emoji}>
                <button
                  type="button"
                  className="tg-emoji-btn"
                  tabIndex={index === active ? 0 : -1}
                  onFocus={() => setActive(index)}
                  onClick={() => onPick(emoji)}
                >
                  {emoji}
                </button>
              </span>
            );
          })}
        </div>
      ))}
    </div>
  );
}
