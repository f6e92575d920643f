import {
  useLayoutEffect,
  useRef,
  useState,
  type ComponentType,
  type MouseEvent,
  type ReactNode,
} from "react";
import { moveInMenu, useEscape, useFocusInside } from "./keyboard";

/**
 * What opens a menu: a right click, or a key pressed on a focused element, which then gives that
 * element's position.
 */
export type MenuOpening = Pick<
  MouseEvent,
  "clientX" | "clientY" | "preventDefault" | "stopPropagation"
>;

export interface Viewport {
  width: number;
  height: number;
}

function windowViewport(): Viewport {
  return { width: window.innerWidth, height: window.innerHeight };
}

/**
 * Where a menu of the given size opens for a pointer position: at the pointer, pulled back so
 * that the whole menu stays inside the window.
 */
export function menuPosition(
  x: number,
  y: number,
  width: number,
  height: number,
  viewport: Viewport = windowViewport(),
): { left: number; top: number } {
  return { left: Math.min(x, viewport.width - width), top: Math.min(y, viewport.height - height) };
}

/**
 * A laid-out menu moved up and left just enough to end inside the window, never past its top or
 * left edge. The size reserved beforehand is a guess: the entries shown depend on the message or
 * conversation, and a menu taller than its reservation would end below the window.
 */
export function keepInside(
  position: { left: number; top: number },
  size: { width: number; height: number },
  viewport: Viewport = windowViewport(),
): { left: number; top: number } {
  return {
    left: Math.max(0, Math.min(position.left, viewport.width - size.width)),
    top: Math.max(0, Math.min(position.top, viewport.height - size.height)),
  };
}

export interface PointerMenuProps {
  x: number;
  y: number;
  /** The size the owner reserves for the menu when pulling it back into the window. */
  width: number;
  height: number;
  minWidth?: number;
  label?: string;
  /** Escape closes the menu through this. */
  onClose: () => void;
  children: ReactNode;
}

// Clicks inside a menu must not reach the layout, whose click handler closes every menu.
function stopAtMenu(event: MouseEvent) {
  event.stopPropagation();
}

function suppressContextMenu(event: MouseEvent) {
  event.preventDefault();
  event.stopPropagation();
}

export function PointerMenu({
  x,
  y,
  width,
  height,
  minWidth,
  label,
  onClose,
  children,
}: PointerMenuProps) {
  const start = menuPosition(x, y, width, height);
  const menuRef = useRef<HTMLDivElement>(null);
  // Measured before the first paint, so a menu that would not fit never shows where it started.
  const [fitted, setFitted] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const element = menuRef.current;
    if (!element) return;
    const { width: w, height: h } = element.getBoundingClientRect();
    const place = keepInside(menuPosition(x, y, width, height), { width: w, height: h });
    setFitted((old) => (old?.left === place.left && old.top === place.top ? old : place));
  }, [x, y, width, height]);
  const { left, top } = fitted ?? start;
  useEscape(onClose);
  // A menu opened from the keyboard (the context-menu key) is then usable with Tab and Enter.
  useFocusInside(menuRef, '[role="menuitem"]');
  return (
    <div
      className="tg-context-menu"
      role="menu"
      aria-label={label}
      tabIndex={-1}
      ref={menuRef}
      style={{ left, top, minWidth }}
      onClick={stopAtMenu}
      onContextMenu={suppressContextMenu}
      onKeyDown={(event) => moveInMenu(event, '[role="menuitem"]')}
    >
      {children}
    </div>
  );
}

export interface MenuEntryProps {
  icon?: ComponentType<{ size?: number }>;
  danger?: boolean;
  onSelect: () => void;
  children: ReactNode;
}

export function MenuEntry({ icon: Icon, danger, onSelect, children }: MenuEntryProps) {
  return (
    <button
      type="button"
      role="menuitem"
      className={danger ? "tg-context-item danger" : "tg-context-item"}
      onClick={onSelect}
    >
      {Icon ? <Icon size={14} /> : null}
      <span>{children}</span>
    </button>
  );
}
