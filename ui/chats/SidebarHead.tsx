import type { MouseEvent, ReactNode } from "react";
import { Menu, SquarePen } from "lucide-react";
import { BrandMark } from "../controls/BrandMark";

export interface SidebarHeadProps {
  menuOpen: boolean;
  onToggleMenu: () => void;
  onFindUser: () => void;
  /** The sidebar menu, which the head positions. */
  children?: ReactNode;
}

export function SidebarHead({ menuOpen, onToggleMenu, onFindUser, children }: SidebarHeadProps) {
  return (
    <div className="tg-sidebar-head">
      <div className="tg-sidebar-head-left">
        <button
          type="button"
          className="tg-icon-btn"
          title="Меню"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={(event: MouseEvent) => {
            // The layout closes menus on every click; this one must survive its own button.
            event.stopPropagation();
            onToggleMenu();
          }}
        >
          <Menu size={20} />
        </button>
        <BrandMark size={24} radius={6} />
        <span className="tg-sidebar-title">Общение</span>
      </div>
      {/* Right after the button that opens it, so that Tab goes from the button into the menu. */}
      {children}
      <button
        type="button"
        className="tg-icon-btn"
        title="Найти собеседника по телефону или @нику"
        onClick={onFindUser}
      >
        <SquarePen size={18} />
      </button>
    </div>
  );
}
