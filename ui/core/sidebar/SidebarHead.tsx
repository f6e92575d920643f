import type { MouseEvent } from "react";
import { Menu, SquarePen } from "lucide-react";

export interface SidebarHeadProps {
  onToggleMenu: () => void;
  onFindUser: () => void;
}

export function SidebarHead({ onToggleMenu, onFindUser }: SidebarHeadProps) {
  return (
    <div className="tg-sidebar-head">
      <div className="tg-sidebar-head-left">
        <button
          type="button"
          className="tg-icon-btn"
          title="Меню"
          onClick={(event: MouseEvent) => {
            // The layout closes menus on every click; this one must survive its own button.
            event.stopPropagation();
            onToggleMenu();
          }}
        >
          <Menu size={20} />
        </button>
        <span className="tg-brand-tile">
          <img src="/kivo_mark_light.png" alt="KIVO" width={24} height={24} />
        </span>
        <span className="tg-sidebar-title">Общение</span>
      </div>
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
